#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// Where the client finds its cores, its native library, PowerShell and its
// runtime folder. Paths are UTF-8, joined with the native separator.
class WinPaths {
public:
    static constexpr std::string_view kSingBoxExe = "lib_win/sing-box.exe";
    static constexpr std::string_view kXrayExe = "lib_win/xray.exe";
    static constexpr std::string_view kNativeLibrary = "lib_win/virerovu.dll";

    // The executable's folder, the native separator, then `relative` as given
    // (its forward slashes stay; Windows accepts the mix).
    static std::string resolve(std::string_view relative);

    // `dir`, the native separator, `name`.
    static std::string join(std::string_view dir, std::string_view name);

    // The folder of the running executable, found once per process; throws
    // std::runtime_error in the unlikely case that the system cannot tell.
    static std::string baseDir();

    // The runtime folder: the per-user application-support folder joined with
    // "runtime", created on the first call and remembered. Throws
    // std::runtime_error when it cannot be found or created.
    static QCoro::Task<std::string> dataDir();

    static std::string singBoxExe() { return resolve(kSingBoxExe); }
    static std::string xrayExe() { return resolve(kXrayExe); }
    static std::string nativeLibrary() { return resolve(kNativeLibrary); }

    // PowerShell by absolute path, never by a search of PATH. On Windows the
    // copy in the system folder; elsewhere resolve("lib_win/PowerShell.exe")
    // where the stand-in is installed. A path set here wins on every system.
    static std::string powerShell();
    static void setPowerShellPath(std::optional<std::string> path);

    // Tests only: replace the executable's folder or the application-support
    // folder (this forgets the remembered runtime folder); nullopt restores.
    static void setBaseDirForTesting(std::optional<std::string> dir);
    static void setAppSupportDirForTesting(std::optional<std::string> dir);

private:
    static std::string _baseDir();
};

}  // namespace tovra
