// Under wine: where libraries' dependencies come from, children made inside
// the start job, and the system's error texts.
#include "suspended_start.h"
#include "system_error_text.h"
#include "tcp_socket.h"

#include <winsock2.h>
#include "win32_test_support.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace tovra::win32 {
namespace {

using test::suiteFolder;
using test::readWhole;

using namespace std::chrono_literals;

// A scratch folder that lives as long as the object: made in the constructor, removed with
// everything in it by the destructor. Declare it before anything that keeps files open inside it,
// because locals are destroyed in reverse order and an open file can stop the removal.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // The process id keeps runs side by side apart, and the tick count keeps folders made one
        // after another apart. GetTempPathW ends its answer with a backslash, so none is added
        // here.
        path = std::wstring(base) + L"tovra-start-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64());
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~TempFolder() {
        // SHFileOperationW reads pFrom as a list of names closed by an extra null. c_str()
        // supplies one null and the appended character the other; with just one, the shell would
        // read on past the end of the string.
        const std::wstring from = path + L'\0';
        SHFILEOPSTRUCTW remove{};
        remove.wFunc = FO_DELETE;
        remove.pFrom = from.c_str();
        remove.fFlags = FOF_NO_UI;
        SHFileOperationW(&remove);
    }
    // A copy would delete the same folder a second time, or while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::wstring folder(const std::wstring& name) const {
        const std::wstring made = path + L"\\" + name;
        CreateDirectoryW(made.c_str(), nullptr);
        return made;
    }
    std::wstring path;
};

// Runs `command` in `folder` with `extraPath` ahead of PATH; its exit code.
DWORD run(std::wstring command, const std::wstring& folder, const std::wstring& extraPath) {
    wchar_t oldPath[32768];
    const DWORD length = GetEnvironmentVariableW(L"PATH", oldPath, 32768);
    // The child is given no environment block, so it inherits this process's. PATH is therefore
    // changed here just for the length of CreateProcessW and put back right after, when the child
    // already has its own copy.
    const std::wstring path = extraPath + L";" + std::wstring(oldPath, length);
    SetEnvironmentVariableW(L"PATH", path.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line it is given, which is why `command` is taken
    // by value and passed as a mutable buffer.
    const BOOL made = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                                     &startup, &started);
    SetEnvironmentVariableW(L"PATH", std::wstring(oldPath, length).c_str());
    // 1000 (not started) and 1001 (not ended within a minute) differ from both codes the tests
    // expect, 0 and 10. A probe that never ran thus fails either expectation instead of passing as
    // "not loaded".
    if (!made) return 1000;
    CloseHandle(started.hThread);
    DWORD code = 1001;
    if (WaitForSingleObject(started.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return code;
}

constexpr DWORD kLoaded = 0;
constexpr DWORD kNotLoaded = 10;

TEST(LibrarySearch, ADependencyPlantedInTheCurrentFolderOrOnPathIsNotLoaded) {
    const std::wstring probes = suiteFolder() + L"\\dep_probe";
    TempFolder root;
    // The module alone in its folder; its dependency where the user can write.
    const std::wstring modules = root.folder(L"modules");
    const std::wstring current = root.folder(L"current");
    const std::wstring onPath = root.folder(L"on-path");
    ASSERT_TRUE(CopyFileW((probes + L"\\tovra_dep_user.dll").c_str(), (modules + L"\\tovra_dep_user.dll").c_str(),
                          FALSE));
    const std::wstring probe = L"\"" + suiteFolder() + L"\\tovra_library_probe.exe\" \"" + modules +
                               L"\\tovra_dep_user.dll\" ";
    // Stands in for whichever of the two places is not being tried, so that each round offers the
    // dependency in one place alone.
    const std::wstring empty = root.folder(L"empty");
    for (const std::wstring& plant : {current, onPath}) {
        // In the first round the child runs in `current` with `empty` ahead of PATH; in the second
        // it runs in `empty` with `onPath` ahead of PATH.
        const bool inCurrent = plant == current;
        const std::wstring planted = plant + L"\\tovra_dep_leaf.dll";
        ASSERT_TRUE(CopyFileW((probes + L"\\tovra_dep_leaf.dll").c_str(), planted.c_str(), FALSE));
        const std::wstring folder = inCurrent ? current : empty;
        const std::wstring path = inCurrent ? empty : onPath;
        const char* where = inCurrent ? "current folder" : "PATH";
        // The plant works: without the restriction the loader takes it.
        EXPECT_EQ(run(probe + L"plain", folder, path), kLoaded) << where;
        // The client's two ways: neither takes it.
        EXPECT_EQ(run(probe + L"restricted", folder, path), kNotLoaded) << where;
        EXPECT_EQ(run(probe + L"module", folder, path), kNotLoaded) << where;
        ASSERT_TRUE(DeleteFileW(planted.c_str()));
    }
    // Beside the module, its dependency is found both ways.
    ASSERT_TRUE(CopyFileW((probes + L"\\tovra_dep_leaf.dll").c_str(), (modules + L"\\tovra_dep_leaf.dll").c_str(),
                          FALSE));
    // Neither the current folder nor the added PATH entry holds a copy now, so a successful load
    // must come from the module's own folder.
    EXPECT_EQ(run(probe + L"module", empty, empty), kLoaded);
    // Here the last separator is a slash, as in "...\modules/tovra_dep_user.dll", so finding the
    // module's folder cannot depend on backslashes alone.
    const std::wstring forward = L"\"" + suiteFolder() + L"\\tovra_library_probe.exe\" \"" + modules +
                                 L"/tovra_dep_user.dll\" module";
    EXPECT_EQ(run(forward, empty, empty), kLoaded) << "a path with a forward slash";
}

// Starts start_job_client and reads the child's pid it writes.
struct StartJobClient {
    HANDLE process = nullptr;
    DWORD child = 0;
    std::string line;
    // Starts the client, then polls the pid file until it holds a whole line. It returns false
    // when the client cannot be started, ends before writing, or writes nothing within 60 seconds.
    // Any mode other than "inside" is passed on as "outside".
    bool start(const std::wstring& pidFile, const char* mode, bool assign) {
        std::wstring command = L"\"" + suiteFolder() + L"\\tovra_start_job_client.exe\" \"" + suiteFolder() +
                               L"\\tovra_sleeper.exe\" \"" + pidFile + L"\" " +
                               (std::string(mode) == "inside" ? L"inside" : L"outside");
        // The library is the client's optional fourth argument; its presence alone makes the
        // client put the child into the library's job before it writes the file.
        if (assign) command += L" \"" + suiteFolder() + L"\\virerovu.dll\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started))
            return false;
        CloseHandle(started.hThread);
        // Stored before the wait begins, so the destructor ends the client even when this method
        // returns false.
        process = started.hProcess;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto text = readWhole(pidFile);
            // The line break marks the line as complete. Without this check a read in the middle
            // of the write could yield a shortened pid.
            if (text && text->find('\n') != std::string::npos) {
                line = text->substr(0, text->find('\n'));
                // stoul stops at the first character that is not a digit: "1234 assigned" gives
                // 1234, while `line` keeps the word for the test to look for.
                child = static_cast<DWORD>(std::stoul(line));
                return true;
            }
            // This wait is also the pause between two reads of the file, and it gives up early
            // when the client has exited with one of its error codes.
            if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return false;
        }
        return false;
    }
    // After writing the file the client sleeps without end, so it has to be terminated. In a test
    // that has already done so, the second call has nothing left to end.
    ~StartJobClient() {
        if (process) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
};

TEST(StartJob, AChildMadeInsideGoesWithTheClientThatDiesBeforeTheAssignment) {
    struct Row {
        const char* mode;
        bool assign;
        bool goesWithTheClient;
    };
    // Outside the start job and never assigned: the child outlives the
    // client (what a death between creation and assignment used to leave).
    const Row rows[] = {{"inside", false, true}, {"inside", true, true}, {"outside", false, false}};
    for (const Row& row : rows) {
        // Declared ahead of the client so that the client is ended first and the folder with its
        // pid file is removed after it.
        TempFolder root;
        StartJobClient client;
        ASSERT_TRUE(client.start(root.path + L"\\pid.txt", row.mode, row.assign)) << row.mode;
        // Opened while the child is known to run: the open handle keeps the process object, so its
        // end can still be seen later and the pid cannot pass to another process. SYNCHRONIZE is
        // for the waits, PROCESS_TERMINATE for the clean-up of the "outside" row.
        HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, client.child);
        ASSERT_TRUE(child);
        // The library's own job still takes it, nested inside the start job.
        if (row.assign) {
            EXPECT_NE(client.line.find(" assigned"), std::string::npos) << client.line;
        }
        // A zero timeout only asks for the state. Had the child already ended by itself, the wait
        // after the client's death would succeed without proving anything about the job.
        EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "it runs";
        TerminateProcess(client.process, 1);
        // TerminateProcess returns before the process is gone. The client's handles, any job
        // handle among them, are closed only as it ends, so the child is judged after that.
        WaitForSingleObject(client.process, 60000);
        if (row.goesWithTheClient) {
            EXPECT_EQ(WaitForSingleObject(child, 60000), static_cast<DWORD>(WAIT_OBJECT_0)) << row.mode;
        } else {
            // The sleeper runs for far longer than this wait.
            EXPECT_EQ(WaitForSingleObject(child, 2000), static_cast<DWORD>(WAIT_TIMEOUT)) << row.mode;
            // Nothing else ends this child early; it would sleep out the rest of its minute.
            TerminateProcess(child, 1);
        }
        CloseHandle(child);
    }
}

TEST(StartJob, StartUpInformationIsExtendedOnceAndKeptByTheHolder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Only a marker to recognise in the copy; no process is started with it, so it need not be a
    // real handle.
    startup.hStdOutput = reinterpret_cast<HANDLE>(0x1234);
    unsigned long flags = CREATE_SUSPENDED;
    StartInJob inJob;
    std::string why;
    // The call returns the structure to hand to CreateProcessW and adds to `flags` what that
    // structure needs. An empty `why` means success.
    auto* extended = static_cast<STARTUPINFOEXW*>(inJob.apply(flags, &startup, why));
    ASSERT_EQ(why, "");
    ASSERT_NE(static_cast<void*>(extended), static_cast<void*>(&startup));
    // The size and the flag checked below belong together: CreateProcessW looks for the attribute
    // list only when EXTENDED_STARTUPINFO_PRESENT is set, and then cb must be the size of the
    // larger structure.
    EXPECT_EQ(extended->StartupInfo.cb, sizeof(STARTUPINFOEXW));
    EXPECT_EQ(extended->StartupInfo.dwFlags, static_cast<DWORD>(STARTF_USESTDHANDLES));
    EXPECT_EQ(extended->StartupInfo.hStdOutput, reinterpret_cast<HANDLE>(0x1234));
    EXPECT_NE(extended->lpAttributeList, nullptr);
    EXPECT_EQ(flags, static_cast<unsigned long>(CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT));

    // A second child needs a holder of its own; the first start is untouched.
    unsigned long again = 0;
    // A refusal hands back the very pointer it was given, leaves the flags alone and gives its
    // reason in `why`, so a caller has to read `why` and not the returned pointer. The null and
    // already extended cases below follow the same rule.
    EXPECT_EQ(inJob.apply(again, &startup, why), &startup);
    EXPECT_EQ(why, "already used for a child");
    EXPECT_EQ(again, 0ul);
    StartInJob other;
    EXPECT_EQ(other.apply(again, nullptr, why), nullptr);
    EXPECT_EQ(why, "no start-up information");
    STARTUPINFOEXW already{};
    // The size alone marks this structure as extended; `again` does not carry the extended flag.
    already.StartupInfo.cb = sizeof already;
    StartInJob third;
    EXPECT_EQ(third.apply(again, &already, why), &already);
    EXPECT_EQ(why, "the start-up information is extended already");
    EXPECT_EQ(again, 0ul);
}

// The system's own text for a code, without the line end and blanks that close it, or an empty
// string when there is none. It is the yardstick for systemErrorText.
std::wstring formatted(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence
    // the cast of the pointer's address and the LocalFree. Inserts are ignored because some texts
    // hold placeholders such as %1 and no values are passed for them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out = length && text ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ')) out.pop_back();
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    // Passing -1 makes the length include the closing null: "ab" gives 3, and the resize below
    // brings it back to 2. Broken UTF-8 gives 0, and the marker returned then makes the comparison
    // fail visibly.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (length <= 0) return L"<not UTF-8>";
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, out.data(), length);
    out.resize(out.size() - 1);
    return out;
}

TEST(SystemErrorText, WinsockAndWin32CodesReadAsTheSystemsTextInUtf8) {
    for (const DWORD code : {DWORD(WSAETIMEDOUT), DWORD(WSAECONNREFUSED), DWORD(WSAHOST_NOT_FOUND),
                             DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_FILE_NOT_FOUND)}) {
        const std::string text = system_support::systemErrorText(code);
        const std::wstring system = formatted(code);
        // wine's message table has no Winsock texts: then the code is said.
        if (system.empty()) EXPECT_EQ(text, "error " + std::to_string(code));
        else EXPECT_EQ(fromUtf8(text), system) << code << ": " << text;
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
        EXPECT_NE(text.back(), '\n');
    }
    EXPECT_FALSE(formatted(ERROR_ACCESS_DENIED).empty()) << "the system's own texts are used";
    // A code without a system text is written in decimal: 0x2FFFFFFF is 805306367.
    EXPECT_EQ(system_support::systemErrorText(0x2FFFFFFF), "error 805306367");
}

TEST(SystemErrorText, AConnectionsFailureSaysWhatTheSystemSays) {
    // A port nobody listens on: its text is the system's, never "Unknown error".
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    // Binding to port 0 lets the system choose a free port, and getsockname tells which. The
    // socket never listens and is closed before the attempt, so the connection is refused.
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    closesocket(holder);
    const std::atomic<bool> cancelled{false};
    try {
        connectTcp("127.0.0.1", port, 10s, cancelled);
        FAIL() << "connected to a closed port";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
        EXPECT_NE(text.find(system_support::systemErrorText(WSAECONNREFUSED)), std::string::npos) << text;
    }
    WSACleanup();
}

}  // namespace
}  // namespace tovra::win32
