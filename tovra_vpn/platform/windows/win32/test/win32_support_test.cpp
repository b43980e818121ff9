// The client's Win32 support under wine: window discovery, icons, and the
// installer check.
#include "app_discovery.h"
#include "icon_pixels.h"
#include "installer_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace tovra::win32 {
namespace {

// The result has no trailing separator, so callers add their own before a file name.
std::wstring exeDir() {
    wchar_t path[MAX_PATH * 4];
    const DWORD size = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    std::wstring full(path, size);
    return full.substr(0, full.find_last_of(L"\\/"));
}

// Passing -1 makes the length count the terminator, which the resize drops: "abc" gives 4, then 3
// characters. If the conversion fails the length is 0, the buffer still gets one character, and
// the result is empty rather than a size below zero.
std::string utf8(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring windowApp() { return exeDir() + L"\\tovra_window_app.exe"; }

// A helper process showing one window; killed when the test ends.
class WindowApp {
public:
    // CreateProcessW may write into its command line, hence a local string and data(). When the
    // start fails both members keep their defaults, ready() answers false, and the test stops at
    // its assertion.
    explicit WindowApp(const std::wstring& kind) {
        std::wstring command = L"\"" + windowApp() + L"\" " + kind;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return;
        CloseHandle(info.hThread);
        // Keeping the process handle open also keeps the pid from being given to another process
        // while the tests compare it.
        _process = info.hProcess;
        _pid = info.dwProcessId;
    }
    // Termination is only requested by the first call; the wait lets the process and its window go
    // away before the next test lists windows.
    ~WindowApp() {
        if (!_process) return;
        TerminateProcess(_process, 9);
        WaitForSingleObject(_process, 5000);
        CloseHandle(_process);
    }
    // A copy would terminate the process and close the handle a second time.
    WindowApp(const WindowApp&) = delete;
    WindowApp& operator=(const WindowApp&) = delete;

    std::uint32_t pid() const { return _pid; }
    // True once its window exists.
    bool ready() const {
        // The name must match the one the helper builds from its own pid.
        const std::wstring name = L"tovra-window-ready-" + std::to_wstring(_pid);
        // Up to 600 rounds of 50 ms, about 30 seconds, for the event to appear. A helper that
        // never started skips the loop.
        for (int i = 0; i < 600 && _process; ++i) {
            if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str())) {
                // The helper creates the event first and sets it afterwards, so an event that
                // opens may still be unset; this wait covers the gap.
                const bool set = WaitForSingleObject(event, 10000) == WAIT_OBJECT_0;
                CloseHandle(event);
                return set;
            }
            // Serves as the pause between rounds and as the check for a helper that ended early,
            // for example because it could not create its window.
            if (WaitForSingleObject(_process, 50) == WAIT_OBJECT_0) return false;
        }
        return false;
    }

private:
    HANDLE _process = nullptr;
    DWORD _pid = 0;
};

bool listed(const std::vector<std::uint32_t>& pids, std::uint32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// All four helpers must report ready before the list is taken; otherwise a hidden, tool or
// untitled window could be absent merely because it did not exist yet.
TEST(WindowDiscovery, VisibleTitledWindowIsFoundOthersAreNot) {
    WindowApp visible(L"visible"), hidden(L"hidden"), tool(L"tool"), untitled(L"untitled");
    ASSERT_TRUE(visible.ready());
    ASSERT_TRUE(hidden.ready());
    ASSERT_TRUE(tool.ready());
    ASSERT_TRUE(untitled.ready());

    const auto pids = visibleAppPids();
    EXPECT_TRUE(listed(pids, visible.pid()));
    EXPECT_FALSE(listed(pids, hidden.pid())) << "hidden window";
    EXPECT_FALSE(listed(pids, tool.pid())) << "tool window";
    EXPECT_FALSE(listed(pids, untitled.pid())) << "window without a title";
    EXPECT_FALSE(listed(pids, GetCurrentProcessId())) << "our own process";
    // A process is to be listed once, so finding the pid is not enough.
    EXPECT_EQ(std::count(pids.begin(), pids.end(), visible.pid()), 1);
}

TEST(WindowDiscovery, ImagePathOfARunningProcess) {
    WindowApp visible(L"visible");
    ASSERT_TRUE(visible.ready());
    const auto path = processImagePath(visible.pid());
    ASSERT_TRUE(path.has_value());
    const std::string name = "tovra_window_app.exe";
    // Guards the subtraction below: with a path shorter than the name the unsigned difference
    // would wrap and substr would throw.
    ASSERT_GE(path->size(), name.size());
    EXPECT_EQ(path->substr(path->size() - name.size()), name) << *path;
    EXPECT_NE(path->find('\\'), std::string::npos) << "the ordinary path form: " << *path;

    EXPECT_FALSE(processImagePath(0xFFFFFFF0u).has_value()) << "no such process";
}

// The helper's own icon is the sample: its left half is transparent through the mask and its right
// half is red.
TEST(ExeIcon, IconResourceWithTransparencyFromTheMask) {
    const auto icon = exeIcon(utf8(windowApp()));
    ASSERT_TRUE(icon.has_value());
    ASSERT_TRUE(iconSizeAccepted(icon->width, icon->height));
    ASSERT_EQ(icon->bgra.size(), static_cast<size_t>(icon->width) * icon->height * 4);
    // Four bytes a pixel, row after row, in the order blue, green, red, alpha. In a 32-pixel-wide
    // icon at(1, 16) points to byte (16 * 32 + 1) * 4 = 2052.
    const auto at = [&](int x, int y) { return &icon->bgra[(static_cast<size_t>(y) * icon->width + x) * 4]; };
    const int middle = icon->height / 2;
    EXPECT_EQ(at(1, middle)[3], 0) << "left half masked out";
    EXPECT_EQ(at(icon->width - 2, middle)[3], 255) << "right half opaque";
    EXPECT_GT(at(icon->width - 2, middle)[2], 200) << "red";
    EXPECT_LT(at(icon->width - 2, middle)[0], 50) << "no blue";
}

TEST(ExeIcon, NoIconForAMissingFile) {
    EXPECT_FALSE(exeIcon(utf8(exeDir() + L"\\no-such-program.exe")).has_value());
    // Text that is not UTF-8 is an exception, while a well-formed path to a missing file just
    // gives no icon.
    EXPECT_THROW(exeIcon("\xff\xfe"), std::runtime_error);
}

// The stream is a temporary, flushed and closed at the end of its statement, so the file is
// complete when the path is returned. Binary mode keeps line ends as given.
std::string writeFile(const std::wstring& name, const std::string& content) {
    const std::string path = utf8(exeDir() + L"\\" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The client's application manifest as the system reads it from an
// executable built with the client's resource script.
TEST(ClientManifest, AsksForAdministratorRightsPerMonitorDpiAndWindows10) {
    const std::wstring probe = exeDir() + L"\\tovra_manifest_probe.exe";
    // Mapped for its resources only: none of the probe's code runs here.
    HMODULE image = LoadLibraryExW(probe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << GetLastError();
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest resource";
    const auto* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    ASSERT_NE(data, nullptr);
    // The copy must come before FreeLibrary, since the pointer leads into the mapped image. The
    // length is passed because resource data need not end in a null.
    const std::string manifest(data, SizeofResource(image, found));
    FreeLibrary(image);
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos) << manifest;

    // The system's own parser accepts it: a broken manifest stops the start.
    ACTCTXW context{};
    context.cbSize = sizeof context;
    // Without this flag the resource name set below would be ignored.
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = probe.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE activation = CreateActCtxW(&context);
    ASSERT_NE(activation, INVALID_HANDLE_VALUE) << GetLastError();
    ReleaseActCtx(activation);

    // Started, it runs per-monitor DPI aware (its exit code; 0 without the manifest).
    std::wstring command = L"\"" + probe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &information))
        << GetLastError();
    // The exit code means something only after the end; a process still running reports
    // STILL_ACTIVE (259) instead.
    EXPECT_EQ(WaitForSingleObject(information.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD awareness = 0;
    EXPECT_TRUE(GetExitCodeProcess(information.hProcess, &awareness));
    EXPECT_EQ(awareness, 2u) << "DPI_AWARENESS_PER_MONITOR_AWARE";
    CloseHandle(information.hThread);
    CloseHandle(information.hProcess);
}

TEST(InstallerFile, UnsignedFileIsRefused) {
    const std::string path = utf8(windowApp());
    InstallerFile file(path);
    // A pin of full length, so the first refusal comes from the signature and not from a missing
    // setting. The later calls use the same unsigned file but get the settings' messages, which
    // shows that empty settings are answered ahead of the signature.
    const std::string pin(64, 'a');
    const auto refusal = checkInstallerSignature(file, {"Tovra Test Publisher", pin});
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("signature check failed"), std::string::npos) << *refusal;
    EXPECT_EQ(checkInstallerSignature(file, {"", pin}), "no installer publisher is configured");
    EXPECT_EQ(checkInstallerSignature(file, {"Tovra Test Publisher", ""}),
              "no installer signing certificate is pinned");
}

TEST(InstallerFile, HeldFileCannotBeChangedButCanRun) {
    // A copy of the helper, so the test may try to replace it.
    const std::wstring copy = exeDir() + L"\\held_installer.exe";
    // Clears a copy left by an interrupted run; failing because there is none is fine.
    DeleteFileW(copy.c_str());
    ASSERT_TRUE(CopyFileW(windowApp().c_str(), copy.c_str(), FALSE));
    {
        // The hold lasts as long as this object, so the block's end is what releases the file for
        // the final delete.
        InstallerFile held(utf8(copy));
        EXPECT_FALSE(held.readAll().empty());

        // This open shares everything, so a refusal can come only from the sharing the held handle
        // allows.
        HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "no writer while it is held";
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_FALSE(DeleteFileW(copy.c_str())) << "no delete while it is held";
        EXPECT_FALSE(MoveFileExW(copy.c_str(), (copy + L".old").c_str(), MOVEFILE_REPLACE_EXISTING))
            << "no rename while it is held";

        // The held file still starts.
        std::wstring command = L"\"" + copy + L"\" hidden";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        TerminateProcess(info.hProcess, 0);
        // The process must be gone before the copy is deleted below, because Windows does not
        // delete the image of a running program.
        WaitForSingleObject(info.hProcess, 5000);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    EXPECT_TRUE(DeleteFileW(copy.c_str())) << "released with the handle";
}

// A missing installer is reported by the constructor, so no object without an open file reaches
// the signature check.
TEST(InstallerFile, MissingFileThrows) {
    EXPECT_THROW(InstallerFile(utf8(exeDir() + L"\\no-such-installer.exe")), std::runtime_error);
}

TEST(InstallerFile, ReadAllGivesTheContent) {
    // 70000 + 3 = 70003 bytes, more than 64 KiB, so a read that stopped at a buffer of that size
    // would fail the count; the last three bytes show that the tail arrived in place.
    const std::string path = writeFile(L"content.bin", std::string(70000, 'x') + "end");
    InstallerFile file(path);
    const auto content = file.readAll();
    EXPECT_EQ(content.size(), 70003u);
    EXPECT_EQ(std::string(content.end() - 3, content.end()), "end");
}

}  // namespace
}  // namespace tovra::win32
