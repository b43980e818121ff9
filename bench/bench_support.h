#pragma once

// What the benchmarks of the client share: subscriptions served on loopback,
// their servers' links, and the loop thread's own CPU clock.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <time.h>

namespace tovra::bench {

// A REALITY server on the private address of `host`, titled "Server
// `title`", as a subscription lists it (one line).
inline std::string realityServerLink(std::int64_t idNumber, int host, int title) {
    return "vless://00000000-0000-4000-8000-" + std::to_string(idNumber) + "@10." + std::to_string(host / 65536 % 256) +
           "." + std::to_string(host / 256 % 256) + "." + std::to_string(host % 256) +
           ":443?type=tcp&security=reality&pbk=abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG&sid=0123abcd"
           "&sni=www.example.com&fp=chrome#Server%20" +
           std::to_string(title) + "\n";
}

// Answers every request with the body of its path over plain HTTP on loopback.
// A body must not change while it is being served.
class SubscriptionServer {
public:
    static constexpr std::size_t kChunk = 256 * 1024;

    SubscriptionServer() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (auto* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _pending[socket] += socket->readAll();
                    if (!_pending[socket].contains("\r\n\r\n")) return;
                    const QByteArray path = _pending[socket].split(' ').value(1);
                    _pending.erase(socket);
                    const std::string& body = bodies[path.toStdString()];
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(qsizetype(body.size())) +
                                  "\r\nConnection: close\r\n\r\n");
                    // A chunk at a time as the socket drains: the server shares
                    // the client's loop, and a body of megabytes copied at once
                    // would count as one long stretch of the client's.
                    auto sent = std::make_shared<std::size_t>(0);
                    auto more = [socket, &body, sent] {
                        if (*sent > body.size()) return;
                        while (*sent < body.size() && socket->bytesToWrite() < qint64(kChunk)) {
                            const std::size_t n = std::min(kChunk, body.size() - *sent);
                            socket->write(body.data() + *sent, qint64(n));
                            *sent += n;
                        }
                        if (*sent < body.size()) return;
                        *sent = body.size() + 1;
                        socket->disconnectFromHost();
                    };
                    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                    more();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_server.serverPort()) + path;
    }
    std::map<std::string, std::string> bodies;

private:
    QTcpServer _server;
    std::map<QTcpSocket*, QByteArray> _pending;
};

// CPU time of the calling thread, in nanoseconds: other programs on a busy
// machine do not inflate it.
inline qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The longest stretch between two turns of the loop, by the wall clock and
// by the loop thread's own CPU time.
struct Block {
    double wallMs = 0;
    double cpuMs = 0;
};
inline Block worse(Block a, Block b) { return Block{std::max(a.wallMs, b.wallMs), std::max(a.cpuMs, b.cpuMs)}; }

}  // namespace tovra::bench
