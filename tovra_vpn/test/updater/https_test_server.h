#pragma once

#include "test_ca.h"

#include <QByteArray>
#include <QSslServer>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace tovra::test {

// A small HTTPS/1.1 server on 127.0.0.1 for download tests: one answer per
// path, every request recorded, each connection closed after its answer.
class HttpsTestServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool announceLength = true;    // else the body ends with the connection
        qsizetype stallAfter = -1;     // send this many body bytes, then nothing more
        QByteArray location;           // a Location header
        std::function<void()> onRequest;  // runs when the request has arrived
    };

    explicit HttpsTestServer(const TestCa& ca);
    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }
    QString url(const QString& path) const;

    void answer(const QString& path, Answer answer) { _answers[path] = std::move(answer); }
    // Paths asked for, in order.
    const std::vector<QString>& requests() const { return _requests; }
    int connections() const { return _connections; }

private:
    void serve(QSslSocket* socket);

    QSslServer _server;
    std::map<QString, Answer> _answers;
    std::vector<QString> _requests;
    int _connections = 0;
};

}  // namespace tovra::test
