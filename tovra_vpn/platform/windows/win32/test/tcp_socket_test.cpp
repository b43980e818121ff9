// The updater's TCP connection under wine: a loopback listener, a port
// nobody listens on, a cancelled attempt.
#include "tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace tovra::win32 {
namespace {

using namespace std::chrono_literals;

// A listener on 127.0.0.1 on a port the system picks.
class Listener {
public:
    // Port 0 asks the system for a free port, and getsockname reads back which it gave. If any
    // step fails, `port` stays 0, so tests check it before use.
    Listener() {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        _socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(_socket, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(_socket, 4) == 0 &&
            getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    // The socket is closed while Winsock is still up; WSACleanup then balances the constructor's
    // WSAStartup.
    ~Listener() {
        closesocket(_socket);
        WSACleanup();
    }
    // A copy would close the same socket twice and call WSACleanup once too often.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The leading :: is needed because this method hides the Winsock function of the same name.
    // The call blocks until a connection is there.
    SOCKET accept() { return ::accept(_socket, nullptr, nullptr); }

    int port = 0;

private:
    SOCKET _socket = INVALID_SOCKET;
};

TEST(TcpSocketTest, ConnectsToALoopbackListenerAndShutsDown) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    const std::atomic<bool> cancelled{false};
    const SocketHandle connected = connectTcp("127.0.0.1", listener.port, 10s, cancelled);
    ASSERT_NE(connected, kNoSocket);
    // The connection already waits in the listener's queue, since connectTcp has returned, so one
    // thread can play both ends.
    const SOCKET peer = listener.accept();
    ASSERT_NE(peer, INVALID_SOCKET);
    // No child process the client starts gets the socket.
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(connected), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    // Blocking again: a whole send arrives.
    ASSERT_EQ(send(static_cast<SOCKET>(connected), "ping", 4, 0), 4);
    char buffer[4] = {};
    ASSERT_EQ(recv(peer, buffer, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    // The other end sees the connection end.
    shutdownSocket(connected);
    // recv returns 0 once the other side has ended its sending. Reading before closeSocket shows
    // that the shutdown alone brings this about.
    EXPECT_EQ(recv(peer, buffer, 4, 0), 0);
    closesocket(peer);
    closeSocket(connected);
}

TEST(TcpSocketTest, FailuresSayWhy) {
    int closedPort = 0;
    {
        Listener gone;
        // The number outlives the listener, whose socket is closed at the end of this block,
        // leaving a port that was just free.
        closedPort = gone.port;
    }
    ASSERT_NE(closedPort, 0);
    struct Case {
        const char* name;
        bool cancel;
        std::string expected;
    };
    const Case cases[] = {
        {"nobody listens", false, "cannot connect to 127.0.0.1:" + std::to_string(closedPort) + ": "},
        {"cancelled", true, "cancelled"},
    };
    for (const auto& c : cases) {
        // The flag is set before the call, so the cancelled case expects "cancelled" although the
        // port would refuse as well.
        const std::atomic<bool> cancelled{c.cancel};
        try {
            const SocketHandle unexpected = connectTcp("127.0.0.1", closedPort, 3s, cancelled);
            closeSocket(unexpected);
            ADD_FAILURE() << c.name << ": connected";
        } catch (const std::runtime_error& failure) {
            // rfind from position 0 finds the text only at the very start, so this is a prefix
            // check; the system's own wording after the last colon is left open.
            EXPECT_EQ(std::string(failure.what()).rfind(c.expected, 0), 0u) << c.name << ": " << failure.what();
        }
    }
}

}  // namespace
}  // namespace tovra::win32
