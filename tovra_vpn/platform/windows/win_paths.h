#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// Where the client finds its cores, its native library, PowerShell and its
// runtime folder. Paths are UTF-8, joined with the native separator. Start-up
// makes one from the running process (thisProcess()); tests give their own
// folders.
class WinPaths {
public:
    static constexpr std::string_view kSingBoxExe = "lib_win/sing-box.exe";
    static constexpr std::string_view kXrayExe = "lib_win/xray.exe";
    static constexpr std::string_view kNativeLibrary = "lib_win/virerovu.dll";

    struct Folders {
        // The executable's folder.
        std::string baseDir;
        // The per-user application-support folder; empty when there is none.
        std::string appSupportDir;
        // PowerShell by this path instead of the system's copy.
        std::optional<std::string> powerShell;
        // How many of the runtime folder's last parts (itself included) are
        // the client's own, made and checked by it: on Windows three,
        // "<ProgramData>\Tovra VPN\<SID>\runtime", which only Administrators
        // and SYSTEM may write (win32/admin_folder.h).
        int ownLevels = 1;
    };

    // The folder of the running executable and the folder that holds the
    // runtime folder: on Windows "<ProgramData>\Tovra VPN\<SID>" (the elevated
    // cores read what is in it), elsewhere the per-user application-support
    // folder. Throws std::runtime_error in the unlikely case that the system
    // cannot tell the executable's folder.
    static Folders thisProcess();

    explicit WinPaths(Folders folders);

    // `dir`, the native separator, `name`.
    static std::string join(std::string_view dir, std::string_view name);

    // The executable's folder, the native separator, then `relative` as given
    // (its forward slashes stay; Windows accepts the mix).
    std::string resolve(std::string_view relative) const;
    const std::string& baseDir() const { return _folders.baseDir; }

    // The runtime folder: the application-support folder joined with
    // "runtime", created on the first call (its own parts as
    // win32::prepareOwnFolder makes them) and remembered. Throws
    // std::runtime_error when it cannot be found, created or is refused.
    QCoro::Task<std::string> dataDir();
    // Checks the runtime folder again, before each use: why it is refused, or
    // nothing.
    std::optional<std::string> runtimeFolderRefusal(const std::string& runtime) const;

    std::string singBoxExe() const { return resolve(kSingBoxExe); }
    std::string xrayExe() const { return resolve(kXrayExe); }
    std::string nativeLibrary() const { return resolve(kNativeLibrary); }

    // PowerShell by absolute path, never by a search of PATH: the path of
    // the folders when one is given; otherwise on Windows the copy in the
    // system folder, elsewhere resolve("lib_win/PowerShell.exe") where the
    // stand-in is installed.
    std::string powerShell() const;

private:
    Folders _folders;
    std::optional<std::string> _dataDir;
};

}  // namespace tovra
