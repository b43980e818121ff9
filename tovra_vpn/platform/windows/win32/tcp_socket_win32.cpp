#include "tcp_socket.h"

#include "system_error_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <stdexcept>

namespace tovra::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once for the process and left running; libssh starts
// it too, which only counts up.
void startWinsock() {
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw std::runtime_error("cannot start Winsock: " + std::to_string(started));
}

// The system's text in UTF-8: the C runtime's has none for Winsock's codes
// in the mingw build, and gives the ANSI code page's bytes in the MSVC one.
std::string errorText(int error) { return system_support::systemErrorText(static_cast<unsigned long>(error)); }

// 0 once connected, else the error; the socket is non-blocking meanwhile.
// select, not WSAPoll: older systems' WSAPoll never reports a refused connect.
int waitConnected(SOCKET s, Clock::time_point deadline, const std::atomic<bool>& cancelled) {
    while (!cancelled && Clock::now() < deadline) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval step{0, 100000};
        if (select(0, nullptr, &writable, &failed, &step) > 0) {
            int soError = 0;
            int length = sizeof soError;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
            return FD_ISSET(s, &failed) && soError == 0 ? WSAECONNREFUSED : soError;
        }
    }
    return cancelled ? WSAECONNABORTED : WSAETIMEDOUT;
}

}  // namespace

SocketHandle connectTcp(const std::string& host, int port, std::chrono::milliseconds limit,
                        const std::atomic<bool>& cancelled) {
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0)
        throw std::runtime_error("cannot resolve " + host + ": " + errorText(status));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);

    std::string lastError = "no address";
    for (addrinfo* address = found; address; address = address->ai_next) {
        // Not inheritable from its creation on: a core or PowerShell started
        // meanwhile on another thread must not get it.
        const SOCKET s = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol, nullptr, 0,
                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            lastError = errorText(WSAGetLastError());
            continue;
        }
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        const int status = connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen));
        const auto deadline = Clock::now() + limit;
        int error = status == 0 ? 0 : WSAGetLastError();
        if (status != 0 && error == WSAEWOULDBLOCK) error = waitConnected(s, deadline, cancelled);
        if (error == 0) {
            u_long blocking = 0;
            ioctlsocket(s, FIONBIO, &blocking);
            return static_cast<SocketHandle>(s);
        }
        lastError = errorText(error);
        closesocket(s);
        if (cancelled) throw std::runtime_error("cancelled");
    }
    throw std::runtime_error("cannot connect to " + host + ":" + service + ": " + lastError);
}

void shutdownSocket(SocketHandle socket) noexcept { shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void closeSocket(SocketHandle socket) noexcept { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace tovra::win32
