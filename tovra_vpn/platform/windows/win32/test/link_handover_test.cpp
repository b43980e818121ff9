// The link program under wine: with a client running the link reaches it
// and no second client starts; with none, the client starts with the link.
#include "link_handover.h"
#include "single_instance.h"

#include "win32_test_support.h"

#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovra::win32 {
namespace {

using test::wide;
using test::suiteFolder;
using test::readWhole;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string hex(const std::string& text) {
    std::string out;
    char digits[3];
    for (const unsigned char c : text) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        out += digits;
    }
    return out;
}

// An installed client's folder: the link program and, as tovra_vpn.exe, a
// stand-in that records how it was started.
class InstallFolder {
public:
    InstallFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path = std::wstring(base) + L"tovra-link-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64());
        CreateDirectoryW(path.c_str(), nullptr);
        copied = CopyFileW((suiteFolder() + L"\\tovra_vpn_link.exe").c_str(), (path + L"\\tovra_vpn_link.exe").c_str(),
                           FALSE) &&
                 CopyFileW((suiteFolder() + L"\\tovra_client_standin.exe").c_str(),
                           (path + L"\\tovra_vpn.exe").c_str(), FALSE);
    }
    ~InstallFolder() {
        const std::wstring from = path + L'\0';
        SHFILEOPSTRUCTW remove{};
        remove.wFunc = FO_DELETE;
        remove.pFrom = from.c_str();
        remove.fFlags = FOF_NO_UI;
        SHFileOperationW(&remove);
    }
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    // Starts the link program as the scheme's command does.
    HANDLE openLink(const std::string& link) const {
        std::wstring command = L"\"" + path + L"\\tovra_vpn_link.exe\" " + quotedArgument(wide(link));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started))
            return nullptr;
        CloseHandle(started.hThread);
        return started.hProcess;
    }

    // What the stand-in client recorded, once it has; empty after the limit.
    std::string clientRecord(std::chrono::milliseconds limit) const {
        const auto deadline = Clock::now() + limit;
        do {
            if (const auto text = readWhole(path + L"\\client-started.txt")) return *text;
            std::this_thread::sleep_for(50ms);
        } while (Clock::now() < deadline);
        return {};
    }

    std::wstring path;
    bool copied = false;
};

DWORD exitOf(HANDLE process) {
    if (!process) return 1000;
    DWORD code = 1001;
    if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

// Plays the running client: holds the lock and, once asked to, listens on
// the channel as the client's server does (the user owns the pipe and may
// use it) and takes one link.
class RunningClient {
public:
    RunningClient() {
        std::string error;
        _channel = *instanceChannel("tovra-vpn", error);
        _lock = lockInstance(_channel.lockName, error);
    }
    ~RunningClient() {
        if (_server.joinable()) _server.join();
        if (_pipe != INVALID_HANDLE_VALUE) CloseHandle(_pipe);
    }
    RunningClient(const RunningClient&) = delete;
    RunningClient& operator=(const RunningClient&) = delete;

    bool holdsLock() const { return _lock != nullptr; }

    bool listen() {
        std::string error;
        char* text = nullptr;
        HANDLE token = nullptr;
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
        std::vector<BYTE> buffer(512);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
        CloseHandle(token);
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
        const std::wstring user = wide(text ? text : "");
        LocalFree(text);
        const std::wstring sddl = L"O:" + user + L"D:(A;;FA;;;" + user + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        _pipe = CreateNamedPipeW(wide(_channel.name).c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                 4096, 0, &attributes);
        LocalFree(descriptor);
        if (_pipe == INVALID_HANDLE_VALUE) return false;
        _server = std::thread([this] {
            if (!ConnectNamedPipe(_pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            peerChecked = peerIsCurrentUser(reinterpret_cast<std::intptr_t>(_pipe), ChannelEnd::server);
            char chunk[512];
            DWORD got = 0;
            while (received.find('\n') == std::string::npos && ReadFile(_pipe, chunk, sizeof chunk, &got, nullptr))
                received.append(chunk, got);
        });
        return true;
    }

    // The bytes the link program sent, once it has gone.
    std::string link() {
        if (_server.joinable()) _server.join();
        return received;
    }

    bool peerChecked = false;

private:
    InstanceChannel _channel;
    std::shared_ptr<void> _lock;
    HANDLE _pipe = INVALID_HANDLE_VALUE;
    std::thread _server;
    std::string received;
};

constexpr char kLink[] = "virerovu://signin?token=a%20b&next=%D0%BA%D0%BB%D1%8E%D1%87";

TEST(LinkHandOver, WithAClientRunningTheLinkArrivesAndNoSecondClientStarts) {
    InstallFolder install;
    ASSERT_TRUE(install.copied);
    RunningClient client;
    ASSERT_TRUE(client.holdsLock());
    ASSERT_TRUE(client.listen());
    EXPECT_EQ(exitOf(install.openLink(kLink)), 0u);
    EXPECT_EQ(client.link(), std::string(kLink) + "\n");
    EXPECT_TRUE(client.peerChecked) << "the server's check of the link program's user";
    // The client would have written its record at once; none came.
    EXPECT_EQ(install.clientRecord(0ms), "");
}

TEST(LinkHandOver, AClientThatHasNotBegunToListenIsWaitedFor) {
    InstallFolder install;
    ASSERT_TRUE(install.copied);
    RunningClient client;
    ASSERT_TRUE(client.holdsLock());
    // The link program finds the lock but no channel yet, and tries again.
    HANDLE program = install.openLink(kLink);
    ASSERT_TRUE(program);
    ASSERT_TRUE(client.listen());
    EXPECT_EQ(exitOf(program), 0u);
    EXPECT_EQ(client.link(), std::string(kLink) + "\n");
    EXPECT_EQ(install.clientRecord(0ms), "");
}

TEST(LinkHandOver, WithNoClientRunningTheClientIsStartedWithTheLink) {
    // Links as a browser hands them over, and text that only survives being
    // quoted right.
    for (const std::string& link : {std::string(kLink), std::string("virerovu://a b\"c\\\\d\\"), std::string()}) {
        InstallFolder install;
        ASSERT_TRUE(install.copied);
        EXPECT_EQ(exitOf(install.openLink(link)), 0u) << link;
        const std::string record = install.clientRecord(60s);
        EXPECT_EQ(record, link.empty() ? std::string("end\n") : hex(link) + "\nend\n") << link;
    }
}

// A client that takes the connection and never reads: the hand-over gives
// up once its limit is over instead of waiting for ever.
TEST(LinkHandOver, AClientThatReadsNothingIsGivenUpOn) {
    std::string error;
    const InstanceChannel channel = *instanceChannel("tovra-vpn", error);
    const auto lock = lockInstance(channel.lockName, error);
    ASSERT_TRUE(lock) << error;
    const std::wstring user = wide(test::currentSid());
    const std::wstring sddl = L"O:" + user + L"D:(A;;FA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // No room in the pipe: a write waits for the reader.
    HANDLE pipe = CreateNamedPipeW(wide(channel.name).c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 0, 0, &attributes);
    LocalFree(descriptor);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::thread server([pipe] { ConnectNamedPipe(pipe, nullptr); });

    error.clear();
    const auto result = handOverLink("tovra-vpn", "tovravpn://import/" + std::string(70000, 'k'), "C:\\nowhere.exe",
                                     1000ms, error);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(error, "the running client did not take the link in time");
    server.join();
    CloseHandle(pipe);
}

TEST(LinkHandOver, QuotedArgumentsReadBackAsOneArgument) {
    for (const std::wstring text : {L"plain", L"a b", L"", L"a\"b", L"a\\\"b", L"end\\", L"a\\\\b c\\\\", L"\"\""}) {
        const std::wstring command = L"program " + quotedArgument(text);
        int count = 0;
        wchar_t** arguments = CommandLineToArgvW(command.c_str(), &count);
        ASSERT_TRUE(arguments);
        ASSERT_EQ(count, 2) << command.size();
        EXPECT_EQ(std::wstring(arguments[1]), text);
        LocalFree(arguments);
    }
}

}  // namespace
}  // namespace tovra::win32
