// The single-instance channel, its lock, the peer checks and the wide
// command line under wine.
#include "single_instance.h"
#include "command_line.h"

#include "win32_test_support.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra::win32 {
namespace {

using test::wide;
using test::currentSid;

// A name for one test's pipe or lock. The process id separates runs side by side, the tick count
// separates successive runs and calls.
std::string uniqueBase() {
    return "tovra-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
}

TEST(SingleInstance, TheChannelAndTheLockCarryTheUsersSid) {
    std::string error;
    const auto channel = instanceChannel("tovra-vpn", error);
    ASSERT_TRUE(channel) << error;
    const std::string sid = currentSid();
    // Checked first so that a failed lookup, giving an empty SID, cannot match names that lack one
    // as well.
    ASSERT_TRUE(sid.starts_with("S-1-")) << sid;
    EXPECT_EQ(channel->name, "\\\\.\\pipe\\tovra-vpn-" + sid);
    // The "Local\" prefix places the lock in the namespace of the logon session, while the pipe's
    // name has no such division.
    EXPECT_EQ(channel->lockName, "Local\\tovra-vpn-" + sid);
    EXPECT_EQ(channel->fallbackReason, "");
}

TEST(SingleInstance, OneProcessHoldsTheLockUntilItLetsGo) {
    const std::string name = "Local\\" + uniqueBase();
    std::string error;
    std::shared_ptr<void> first = lockInstance(name, error);
    ASSERT_TRUE(first) << error;
    // The lock is refused even to the process that holds it already, which lets one process play
    // both sides here.
    std::shared_ptr<void> second = lockInstance(name, error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("another process holds"), std::string::npos) << error;
    // The lock lasts as long as the returned pointer; dropping its last owner releases it, and the
    // same name can then be taken again.
    first.reset();
    std::shared_ptr<void> again = lockInstance(name, error);
    EXPECT_TRUE(again) << error;
}

// A pipe made here and a client's end of it.
struct Pipe {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
    // Both handles start as INVALID_HANDLE_VALUE, which is also what a failed creation returns, so
    // a half-opened pipe is cleaned up too.
    ~Pipe() {
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    }
};

// False when the system refuses the pipe's security (an owner that is not
// ours, on Windows).
bool open(Pipe& pipe, SECURITY_ATTRIBUTES* security) {
    const std::wstring name = wide("\\\\.\\pipe\\" + uniqueBase());
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail if the name exists already, so the
    // server end is sure to be the one made here.
    pipe.server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, security);
    // Only a refused owner returns false, and only when security was passed in. Other failures are
    // recorded by the expectations and still return true, so a caller that needs the handles
    // checks them itself.
    if (pipe.server == INVALID_HANDLE_VALUE && security && GetLastError() == ERROR_INVALID_OWNER) return false;
    EXPECT_NE(pipe.server, INVALID_HANDLE_VALUE) << GetLastError();
    // A new pipe instance can be opened before the server calls ConnectNamedPipe, so one thread
    // can make both ends in turn.
    pipe.client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(pipe.client, INVALID_HANDLE_VALUE) << GetLastError();
    return true;
}

TEST(SingleInstance, BothEndsOfAPipeOfThisUserPassThePeerCheck) {
    Pipe pipe;
    ASSERT_TRUE(open(pipe, nullptr));
    // The second argument tells which end the handle is; the account checked is the one at the
    // other end.
    EXPECT_TRUE(peerIsCurrentUser(reinterpret_cast<std::intptr_t>(pipe.client), ChannelEnd::client));
    EXPECT_TRUE(peerIsCurrentUser(reinterpret_cast<std::intptr_t>(pipe.server), ChannelEnd::server));
    // A handle that cannot be examined counts as a stranger's, not as this user's.
    EXPECT_FALSE(peerIsCurrentUser(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE), ChannelEnd::client));
    EXPECT_FALSE(peerIsCurrentUser(0, ChannelEnd::server));
}

TEST(SingleInstance, APipeOwnedByAnotherAccountIsRefusedBeforeAnythingIsWritten) {
    // Owned by the local Guest account, as a pipe another user made first.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The access list grants everyone full access, so opening the pipe succeeds and only its owner
    // can give it away.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:S-1-5-21-1-2-3-501D:(A;;GA;;;WD)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    Pipe pipe;
    const bool made = open(pipe, &security);
    // The pipe has its own copy of the security by now, so the descriptor can go whether or not
    // the creation worked.
    LocalFree(descriptor);
    if (!made) GTEST_SKIP() << "this system refuses a pipe owned by another account";
    ASSERT_NE(pipe.client, INVALID_HANDLE_VALUE);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    // `owner` points into the descriptor returned in `read`, so it is turned into text before that
    // descriptor is freed.
    ASSERT_EQ(GetSecurityInfo(pipe.client, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &read),
              static_cast<DWORD>(ERROR_SUCCESS));
    char* text = nullptr;
    ConvertSidToStringSidA(owner, &text);
    const std::string shown = text ? text : "";
    LocalFree(text);
    LocalFree(read);
    // Had the system put the current user in as owner, the check below would be looking at an
    // ordinary pipe of this user.
    ASSERT_EQ(shown, "S-1-5-21-1-2-3-501") << "this system did not keep the owner it was given";
    EXPECT_FALSE(peerIsCurrentUser(reinterpret_cast<std::intptr_t>(pipe.client), ChannelEnd::client));
}

// The helper's arguments as it read them, each from its hexadecimal line.
std::vector<std::string> argumentsOfHelper(const std::wstring& arguments) {
    wchar_t path[MAX_PATH * 4];
    const DWORD size = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    std::wstring exe(path, size);
    exe = exe.substr(0, exe.find_last_of(L"\\/")) + L"\\tovra_print_arguments.exe";
    // The child can write to the pipe only through an inherited handle. The read end is taken out
    // of the inheritance just below, as it belongs to this side.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    EXPECT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    const bool started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    // This process's copy of the write end must be closed before reading; while it is open,
    // ReadFile would go on waiting after the helper has ended.
    CloseHandle(write);
    EXPECT_TRUE(started) << GetLastError();
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    // The pipe is emptied before the helper is waited for. The other way round, a helper with more
    // output than the pipe holds would block while this side waits for it.
    while (started && ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output.append(buffer, got);
    CloseHandle(read);
    if (started) {
        WaitForSingleObject(info.hProcess, 30000);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    std::vector<std::string> lines;
    std::string line;
    for (const char c : output) {
        // The helper prints in text mode, where the C library writes each line break as "\r\n".
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        // Two digits make one byte: "6162" becomes "ab". An empty line becomes an empty string, so
        // an empty argument is still counted.
        std::string bytes;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        lines.push_back(bytes);
        line.clear();
    }
    return lines;
}

TEST(CommandLine, ArgumentsKeepEveryCharacterWhateverTheCodePage) {
    struct Case {
        const char* name;
        std::wstring commandLine;
        std::vector<std::string> arguments;
    };
    // The expected values are UTF-8 bytes: U+00FC is c3 bc, and U+1F600, a surrogate pair in the
    // wide command line, is the four bytes f0 9f 98 80. One literal is split before its "e"
    // because a hexadecimal escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {"ascii", L"\"virerovu://auth#code=abc\"", {"virerovu://auth#code=abc"}},
        {"latin letters",
         L"\"virerovu:///add-key?key=vless://a@h:1#Gr\u00fc\u00dfe\"",
         {"virerovu:///add-key?key=vless://a@h:1#Gr\xc3\xbc\xc3\x9f"
          "e"}},
        {"outside every ANSI code page",
         L"\"virerovu:///add-key?key=vless://a@h:1#\u65e5\u672c \U0001F600\"",
         {"virerovu:///add-key?key=vless://a@h:1#\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"}},
        {"two arguments, quotes and blanks", L"first \"second one\" \"\"", {"first", "second one", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(argumentsOfHelper(c.commandLine), c.arguments);
    }
}

}  // namespace
}  // namespace tovra::win32
