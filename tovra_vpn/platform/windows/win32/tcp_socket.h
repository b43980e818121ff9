#pragma once

// A TCP connection made by hand, for a library that is handed the socket
// (libssh). Qt-free. On Windows Winsock; elsewhere BSD sockets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tovra::win32 {

// SOCKET on Windows, a file descriptor elsewhere.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// A blocking socket connected to `host`:`port`, trying each address in
// turn; each try gives up after `limit` or once `cancelled` is set. Throws
// std::runtime_error: "cancelled", "cannot resolve <host>: ..." or
// "cannot connect to <host>:<port>: ...".
SocketHandle connectTcp(const std::string& host, int port, std::chrono::milliseconds limit,
                        const std::atomic<bool>& cancelled);
// Wakes a call blocked on the socket, from another thread.
void shutdownSocket(SocketHandle socket) noexcept;
void closeSocket(SocketHandle socket) noexcept;

}  // namespace tovra::win32
