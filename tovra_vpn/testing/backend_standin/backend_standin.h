#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QSslConfiguration>
#include <QSslServer>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QTcpSocket;

namespace tovra::standin {

using Json = nlohmann::ordered_json;

// One scripted answer: a status with a body, after an optional delay, or a
// connection closed without any answer.
struct Answer {
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
    bool drop = false;
    // Kept back until the control channel releases this name.
    std::string hold;

    // {"status", "json" or "body", "headers", "delay_ms", "drop", "hold"}
    static Answer fromJson(const Json& json);
};

// A listening socket that can close the next connections at once, before
// any TLS: the client sees a plain connection error and does not resend.
class DroppingServer final : public QSslServer {
public:
    using QSslServer::QSslServer;
    int dropNext = 0;

protected:
    void incomingConnection(qintptr descriptor) override;
};

// The stand-in backend: answers every request by the script of its method
// and path (answers are used in order, the last one repeats), and plays a
// small fake account where nothing is scripted. Every request is recorded.
class BackendStandin final : public QAbstractHttpServer {
public:
    explicit BackendStandin(QObject* parent = nullptr);

    // {"routes": [{"method", "path", "host", "answers": [...]}]}; a route
    // replaces an earlier one of the same method, path and host. A route with
    // a "host" (the address without port) answers only requests to it and
    // goes before one without.
    void addScript(const Json& script);
    void reset();
    // The next `count` connections are closed before any TLS.
    void dropConnections(int count);
    // Sends the answers held under `name`; how many there were.
    int release(const std::string& name);
    // Listens with TLS on 127.0.0.1 through the dropping server, and on the
    // first `mirrors` addresses from 127.0.0.2 on at the same port; the port, or 0.
    quint16 listenLocal(const QSslConfiguration& tls, quint16 port, int mirrors = 0);
    // Plain HTTP on 127.0.0.1 with the same answers; the port, or 0.
    quint16 listenPlain(quint16 port);
    // [{"method", "path", "query", "host", "headers": {lower-case name: value}, "body"}]
    Json requests() const;

    // The account token the fake account hands out.
    static constexpr const char* kAccountToken = "standin-account-token";

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Answer defaultAnswer(const std::string& method, const std::string& path, const QHttpServerRequest& request,
                         QTcpSocket* socket);
    // The account's traffic masks, its choice and its subscription.
    std::optional<Answer> maskAnswer(const std::string& method, const std::string& path,
                                     const QHttpServerRequest& request, const Json& body);
    // The key transfer by code: opened, then filled by the sending device.
    std::optional<Answer> transferAnswer(const std::string& path, const Json& body);

    // By method, path and host ("" for any host).
    std::map<std::tuple<std::string, std::string, std::string>, std::deque<Answer>> _routes;
    std::vector<DroppingServer*> _listeners;
    std::multimap<std::string, std::pair<QPointer<QTcpSocket>, Answer>> _held;
    Json _requests = Json::array();
    // Transfer code -> the key sent for it (null while nothing was sent).
    std::map<std::string, Json> _transfers;
    // The mask key the account's subscription has chosen; none for automatic.
    std::optional<int> _accountMask;
};

// The plain-HTTP control channel on loopback: POST /script, POST /reset,
// POST /drop {"count"}, POST /release {"name"}, GET /requests.
class ControlServer final : public QAbstractHttpServer {
public:
    ControlServer(BackendStandin& backend, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    BackendStandin& _backend;
};

// Writes a whole HTTP/1.1 answer and closes the connection.
void writeAnswer(QTcpSocket* socket, const Answer& answer);
std::string methodName(const QHttpServerRequest& request);

}  // namespace tovra::standin
