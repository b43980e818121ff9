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
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path) const;

    void answer(const QString& path, Answer answer) { m_answers[path] = std::move(answer); }
    // Paths asked for, in order.
    const std::vector<QString>& requests() const { return m_requests; }
    int connections() const { return m_connections; }

private:
    void serve(QSslSocket* socket);

    QSslServer m_server;
    std::map<QString, Answer> m_answers;
    std::vector<QString> m_requests;
    int m_connections = 0;
};

}  // namespace tovra::test
