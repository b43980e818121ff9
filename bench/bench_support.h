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
// The body goes out a piece at a time, as the socket takes it: written at
// once, a body of megabytes would be one long turn of the loop that the
// client's figures would count as the client's.
class SubscriptionServer {
public:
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
                    auto sent = std::make_shared<std::size_t>(0);
                    auto more = [socket, body = &body, sent] {
                        if (std::size_t(socket->bytesToWrite()) > kPiece) return;
                        if (*sent == body->size()) {
                            if (socket->bytesToWrite() == 0) socket->disconnectFromHost();
                            return;
                        }
                        const std::size_t piece = std::min(kPiece, body->size() - *sent);
                        socket->write(body->data() + *sent, qint64(piece));
                        *sent += piece;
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
    static constexpr std::size_t kPiece = 256 * 1024;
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
