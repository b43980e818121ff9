/*
 * Answers HTTPS requests on the loopback address with responses prepared per path. Each accepted
 * connection goes to serve(), which notes the requested path, looks up its answer and writes it.
 * An answer can run a callback, leave out its length or stall partway, so clients can be tested
 * against broken transfers.
 */
#include "https_test_server.h"

#include <QSslConfiguration>
#include <QSslSocket>

namespace tovra::test {

HttpsTestServer::HttpsTestServer(const TestCa& ca) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(ca.serverCertificate);
    ssl.setPrivateKey(ca.serverKey);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(ssl);
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (_server.hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(_server.nextPendingConnection());
            if (!socket) continue;
            ++_connections;
            serve(socket);
        }
    });
    // Port 0 lets the system pick a free port, which url() then puts into its addresses.
    _server.listen(QHostAddress::LocalHost, 0);
}

QString HttpsTestServer::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path);
}

void HttpsTestServer::serve(QSslSocket* socket) {
    // The request may arrive in pieces, so the handler keeps this buffer between reads and waits
    // for the blank line ending the headers.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        buffer->clear();
        const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
        _requests.push_back(path);

        Answer answer;
        if (const auto found = _answers.find(path); found != _answers.end()) answer = found->second;
        else answer.status = 404, answer.body = "not here";
        // Runs before any byte is sent, on a copy of the answer.
        if (answer.onRequest) answer.onRequest();

        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nConnection: close\r\n";
        if (answer.announceLength) head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        if (!answer.location.isEmpty()) head += "Location: " + answer.location + "\r\n";
        head += "\r\n";
        socket->write(head);
        // A negative value sends everything; zero sends the headers alone. An announced length
        // still covers the full body.
        if (answer.stallAfter >= 0) {
            socket->write(answer.body.left(answer.stallAfter));
            socket->flush();
            return;  // the connection stays open, silent
        }
        socket->write(answer.body);
        socket->disconnectFromHost();
    });
}

}  // namespace tovra::test
