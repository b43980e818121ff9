/*
 * Resolves a host name and tries its addresses in turn until one connects. Each socket is
 * non-blocking while it connects, so that the wait can watch the deadline and the cancel flag, and
 * gets its old flags back before it is handed over. From then on the caller owns it and has to
 * close it.
 */
#include "tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tovra::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// 0 once connected, else the error; the socket is non-blocking meanwhile.
int waitConnected(int s, Clock::time_point deadline, const std::atomic<bool>& cancelled) {
    int error = ETIMEDOUT;
    while (!cancelled && Clock::now() < deadline) {
        pollfd poller{};
        poller.fd = s;
        poller.events = POLLOUT;
        // Slices of 100 ms let a cancel or the deadline be noticed soon; a timeout or an
        // interrupted poll goes round again.
        if (::poll(&poller, 1, 100) > 0) {
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length);
            // A refused connect makes the socket ready too, so SO_ERROR decides: 0 means
            // connected.
            return soError;
        }
    }
    return cancelled ? ECANCELED : error;
}

}  // namespace

SocketHandle connectTcp(const std::string& host, int port, std::chrono::milliseconds limit,
                        const std::atomic<bool>& cancelled) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0)
        throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(status));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

    std::string lastError = "no address";
    for (addrinfo* address = found; address; address = address->ai_next) {
        const int s = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (s < 0) continue;
        ::fcntl(s, F_SETFD, FD_CLOEXEC);
        const int flags = ::fcntl(s, F_GETFL, 0);
        ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
        const int status = ::connect(s, address->ai_addr, address->ai_addrlen);
        // Counted anew for each address: three silent ones with a limit of 5 s take about 15 s.
        const auto deadline = Clock::now() + limit;
        int error = status == 0 ? 0 : errno;
        if (status != 0 && error == EINPROGRESS) error = waitConnected(s, deadline, cancelled);
        if (error == 0) {
            ::fcntl(s, F_SETFL, flags);
            return s;
        }
        lastError = std::strerror(error);
        ::close(s);
        // Checked after the close, so a cancel leaves no descriptor open and no further address is
        // tried.
        if (cancelled) throw std::runtime_error("cancelled");
    }
    throw std::runtime_error("cannot connect to " + host + ":" + service + ": " + lastError);
}

void shutdownSocket(SocketHandle socket) noexcept { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void closeSocket(SocketHandle socket) noexcept { ::close(static_cast<int>(socket)); }

}  // namespace tovra::win32
