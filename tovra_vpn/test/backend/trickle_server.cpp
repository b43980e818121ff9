/*
 * Accepts connections inside the test process, starts an answer and then drips out the rest on a
 * timer. Each socket gets its own buffer and timer; once a whole request is in, its path is
 * recorded and the timer takes over the writing. A client that hangs up during the drip is
 * counted. The work is done in signal handlers, so the thread's event loop must be running.
 */
#include "trickle_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tovra::test {

namespace {

// Far more than the test lets pass: the body never ends on its own.
constexpr int kBodyBytes = 1 << 20;

// The request in `buffer` once its head and its body are in: its path.
std::optional<std::string> wholeRequestPath(const QByteArray& buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    // The pieces keep their trailing carriage return, which the later trimming removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    qsizetype length = 0;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // The 4 is the blank line that ends the head: with the head ending at 100 and a length of 2,
    // 106 bytes are needed.
    if (buffer.size() < headEnd + 4 + length) return std::nullopt;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    return requestLine.value(1).toStdString();
}

}  // namespace

TrickleServer::TrickleServer(std::chrono::milliseconds interval, Trickle trickle)
    : _interval(interval), _trickle(trickle) {
    if (!_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free loopback port");
    QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection())
            serve(socket);
    });
}

TrickleServer::~TrickleServer() {
    _server.close();
    // Before the members go: a socket closing now must not reach them.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        socket->disconnect();
        delete socket;
    }
}

void TrickleServer::serve(QTcpSocket* socket) {
    // Makes the socket a direct child, so the destructor finds it with findChildren.
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    auto* timer = new QTimer(socket);
    const bool headers = _trickle == Trickle::headers;
    QObject::connect(timer, &QTimer::timeout, socket, [socket, headers] {
        socket->write(headers ? "X-Filler: " + QByteArray(1024, 'f') + "\r\n" : QByteArray(" "));
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, timer, headers] {
        buffer->append(socket->readAll());
        // A running timer means the answer has begun, so a connection serves one request and later
        // bytes are just buffered.
        if (timer->isActive()) return;
        const auto path = wholeRequestPath(*buffer);
        if (!path) return;
        _paths.push_back(*path);
        if (headers) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
        } else {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(kBodyBytes) + "\r\n\r\n ");
        }
        timer->start(_interval);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, timer] {
        // A client that leaves before its request is complete never started the timer and is not
        // counted.
        if (timer->isActive()) ++_abandoned;
        timer->stop();
        socket->deleteLater();
    });
}

}  // namespace tovra::test
