/*
 * Plays the backend on loopback addresses: it records requests, then answers them from scripted
 * routes or, where none fits, with built-in replies. BackendStandin::handleRequest() picks an
 * Answer, and writeAnswer() sends it at once, after a delay, or when release() is called with its
 * hold name. ControlServer is a second HTTP server that turns its own requests into calls on the
 * same BackendStandin, so a test can steer it from outside. The routes, held answers, request
 * record, key transfers and chosen mask last from one request to the next until reset() puts them
 * back.
 */
#include "backend_standin.h"
#include "standin_account.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <string_view>

namespace tovra::standin {

namespace {

Answer jsonAnswer(int status, const Json& body) {
    Answer answer;
    answer.status = status;
    answer.body = QByteArray::fromStdString(body.dump());
    answer.headers = {{"Content-Type", "application/json"}};
    return answer;
}

// A header the client did not send comes back as an empty string, so callers need no separate
// check for it.
std::string header(const QHttpServerRequest& request, const char* name) {
    return request.value(name).toStdString();
}

// The address the request was sent to, as the client wrote it.
std::string originOf(const QHttpServerRequest& request, QTcpSocket* socket) {
    // The cast gives null for a plain socket as well as for a null one, and both then count as
    // http.
    auto* tls = qobject_cast<QSslSocket*>(socket);
    const std::string scheme = tls && tls->isEncrypted() ? "https" : "http";
    std::string host = header(request, "host");
    if (host.empty() && socket)
        host = socket->localAddress().toString().toStdString() + ":" + std::to_string(socket->localPort());
    return scheme + "://" + host;
}

Json keyItem(const std::string& origin) {
    return {{"key", origin + kAccountSubscriptionPath},
            {"key_type", "standin"},
            {"translations", Json::array({{{"lang", "en"}, {"name", "Stand-in key"}},
                                          {{"lang", "ru"}, {"name", "Тестовый ключ"}}})}};
}

}  // namespace

// Builds an answer from one script entry. Anything but an object gives a default Answer, and
// "json" wins over "body" when both are present.
Answer Answer::fromJson(const Json& json) {
    Answer answer;
    if (!json.is_object()) return answer;
    answer.status = json.value("status", 200);
    answer.delayMs = json.value("delay_ms", 0);
    answer.drop = json.value("drop", false);
    answer.hold = json.value("hold", "");
    if (json.contains("json")) {
        answer.body = QByteArray::fromStdString(json["json"].dump());
        answer.headers.emplace_back("Content-Type", "application/json");
    } else if (json.contains("body") && json["body"].is_string()) {
        answer.body = QByteArray::fromStdString(json["body"].get<std::string>());
    }
    // Scripted headers are added after the ones set above. Values that are not strings are
    // skipped.
    if (json.contains("headers") && json["headers"].is_object())
        for (const auto& [name, value] : json["headers"].items())
            if (value.is_string())
                answer.headers.emplace_back(QByteArray::fromStdString(name),
                                            QByteArray::fromStdString(value.get<std::string>()));
    return answer;
}

std::string methodName(const QHttpServerRequest& request) {
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "OTHER";
    }
}

// Writes the raw HTTP reply and ends the connection. The socket may be null, because delayed and
// held answers can outlast their client.
void writeAnswer(QTcpSocket* socket, const Answer& answer) {
    if (!socket) return;
    // A dropped answer closes the connection without sending a single byte, not even a status
    // line.
    if (answer.drop) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Stand-in\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    // The length is taken from the body here, so scripts need not supply it. One connection
    // carries one answer.
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += answer.body;
    socket->write(out);
    // Qt sends the pending bytes before it closes, so the reply is not cut short.
    socket->disconnectFromHost();
}

// Works on the raw descriptor, so a dropped client loses its connection before any TLS handshake.
// The local socket has to adopt the descriptor for abort() to close it.
void DroppingServer::incomingConnection(qintptr descriptor) {
    if (dropNext > 0) {
        --dropNext;
        QTcpSocket socket;
        socket.setSocketDescriptor(descriptor);
        socket.abort();
        return;
    }
    QSslServer::incomingConnection(descriptor);
}

BackendStandin::BackendStandin(QObject* parent) : QAbstractHttpServer(parent), _accountMask(kAccountMasks[0].key) {}

quint16 BackendStandin::listenLocal(const QSslConfiguration& tls, quint16 port, int mirrors) {
    // With mirrors a free port is one that is free on every address.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // deleteLater() leaves the old listeners open until the event loop runs, so within this
        // loop the next attempt for a free port is given a different one.
        for (auto* listener : _listeners) listener->deleteLater();
        _listeners.clear();
        auto* first = new DroppingServer(this);
        first->setSslConfiguration(tls);
        if (!first->listen(QHostAddress::LocalHost, port)) return 0;
        _listeners.push_back(first);
        const quint16 chosen = first->serverPort();
        bool all = true;
        for (int n = 0; n < mirrors && all; ++n) {
            auto* mirror = new DroppingServer(this);
            mirror->setSslConfiguration(tls);
            all = mirror->listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + n)), chosen);
            _listeners.push_back(mirror);
        }
        if (!all) {
            // A fixed port would fail the same way again, so the retry is for a port the system
            // picks.
            if (port != 0) return 0;
            continue;
        }
        // Bound only once the whole set is listening, so a set given up halfway does not serve
        // requests.
        for (auto* listener : _listeners) bind(listener);
        return chosen;
    }
    return 0;
}

// Serves the same routes without TLS. This listener is not put in _listeners, so dropConnections()
// does not affect it.
quint16 BackendStandin::listenPlain(quint16 port) {
    auto* plain = new QTcpServer(this);
    if (!plain->listen(QHostAddress::LocalHost, port)) return 0;
    bind(plain);
    return plain->serverPort();
}

// Sends the answers held under this name and returns how many there were. An entry whose client
// has left is counted too, though nothing is written for it.
int BackendStandin::release(const std::string& name) {
    int count = 0;
    const auto [first, last] = _held.equal_range(name);
    for (auto it = first; it != last; ++it, ++count) writeAnswer(it->second.first.data(), it->second.second);
    _held.erase(first, last);
    return count;
}

// Sets the count on each TLS listener separately and replaces what was left of the old one. With
// one mirror, a count of 2 drops two connections at either address; 0 stops the dropping.
void BackendStandin::dropConnections(int count) {
    for (auto* listener : _listeners) listener->dropNext = count;
}

void BackendStandin::addScript(const Json& script) {
    if (!script.is_object() || !script.contains("routes") || !script["routes"].is_array()) return;
    for (const auto& route : script["routes"]) {
        if (!route.is_object()) continue;
        const std::string method = route.value("method", "GET");
        const std::string path = route.value("path", "/");
        const std::string host = route.value("host", "");
        std::deque<Answer> answers;
        if (route.contains("answers") && route["answers"].is_array())
            for (const auto& answer : route["answers"]) answers.push_back(Answer::fromJson(answer));
        // Keeps the list from being empty, since handleRequest() takes its front element without
        // checking.
        if (answers.empty()) answers.push_back(Answer{});
        // Replaces earlier answers for the same method, path and host. A route without a host is
        // stored under an empty one and serves as the fallback for other hosts.
        _routes[{method, path, host}] = std::move(answers);
    }
}

void BackendStandin::reset() {
    dropConnections(0);
    // Held answers are discarded, not sent, so their clients get no reply from a later release().
    _held.clear();
    _routes.clear();
    _requests = Json::array();
    _transfers.clear();
    _accountMask = kAccountMasks[0].key;
}

Json BackendStandin::requests() const { return _requests; }

bool BackendStandin::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const std::string method = methodName(request);
    // The path keeps its percent escapes, so a script must write it in encoded form: /a%2Fb does
    // not match /a/b.
    const std::string path = request.url().path(QUrl::FullyEncoded).toStdString();
    Json headers = Json::object();
    // Names are lower-cased so that a test finds a header however the client spelled it. For a
    // repeated name the last value stays.
    for (const auto& [name, value] : request.headers()) headers[name.toLower().toStdString()] = value.toStdString();
    _requests.push_back({{"method", method},
                          {"path", path},
                          {"query", request.url().query(QUrl::FullyEncoded).toStdString()},
                          {"host", header(request, "host")},
                          {"headers", headers},
                          {"body", request.body().toStdString()}});

    Answer answer;
    const QString hostHeader = request.value("host");
    // Parsing the header as a URL removes the port, so Host example.test:8443 matches a route
    // scripted for example.test.
    const std::string host = QUrl("http://" + hostHeader).host().toStdString();
    auto route = _routes.find({method, path, host});
    if (route == _routes.end()) route = _routes.find({method, path, std::string()});
    if (route != _routes.end()) {
        answer = route->second.front();
        // Answers are used up in order and the last one stays. With A, B and C scripted, the
        // fourth request gets C again.
        if (route->second.size() > 1) route->second.pop_front();
    } else {
        answer = defaultAnswer(method, path, request, socket);
    }
    // A hold takes precedence over a delay: release() writes the answer at once, whatever delay_ms
    // says.
    if (!answer.hold.empty()) {
        _held.emplace(answer.hold, std::make_pair(QPointer<QTcpSocket>(socket), answer));
    } else if (answer.delayMs <= 0) {
        writeAnswer(socket, answer);
    } else {
        QPointer<QTcpSocket> guarded(socket);
        // The socket is the timer's context object, so the call is dropped if the socket is
        // destroyed first.
        QTimer::singleShot(answer.delayMs, socket, [guarded, answer] { writeAnswer(guarded.data(), answer); });
    }
    return true;
}

void BackendStandin::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    writeAnswer(socket, jsonAnswer(404, {{"detail", "not found"}}));
}

Answer BackendStandin::defaultAnswer(const std::string& method, const std::string& path,
                                     const QHttpServerRequest& request, QTcpSocket* socket) {
    // Parsing with exceptions off turns a malformed or empty body into a value that is not an
    // object, which the checks below treat as missing fields.
    const Json body = Json::parse(request.body().toStdString(), nullptr, false);
    if (method == "POST")
        if (auto answer = transferAnswer(path, body)) return *answer;
    const bool signedIn = header(request, "x-tv-token") == kAccountToken;
    if (method == "POST" && path == "/api/tv/auth/request-email-code") return jsonAnswer(200, Json::object());
    if (method == "POST" && path == "/api/tv/auth/verify-email-code") {
        if (body.is_object() && body.value("code", "") == "123456") return jsonAnswer(200, {{"token", kAccountToken}});
        return jsonAnswer(400, {{"detail", {{"error", "invalid_code"}}}});
    }
    if (method == "POST" && path == "/api/tv/auth/request-tg-link")
        return jsonAnswer(200, {{"bot_link", "https://127.0.0.1/standin-bot"}, {"start_param", "standin"}});
    if (method == "POST" && path == "/api/tv/auth/verify-tg-link") return jsonAnswer(200, {{"token", kAccountToken}});
    if (method == "POST" && path == "/api/tv/auth/verify-deeplink-code")
        return jsonAnswer(200, {{"token", kAccountToken}});
    if (method == "POST" && path == "/api/tv/keys") {
        if (!signedIn) return jsonAnswer(401, {{"detail", {{"error", "invalid_token"}}}});
        return jsonAnswer(200, {{"keys", Json::array({keyItem(originOf(request, socket))})}});
    }
    if (method == "POST" && path == "/api/tv/traffic") {
        if (!signedIn) return jsonAnswer(401, {{"detail", {{"error", "invalid_token"}}}});
        // The two figures use different units: 1073741824 bytes is 1024 cubed, about a tenth of
        // the limit of 10.
        return jsonAnswer(200, {{"tariff", {{"translations", Json::array({{{"lang", "en"}, {"name", "Stand-in"}}})}}},
                                {"traffic_types", Json::array({{{"type_key", "main"},
                                                                {"used_bytes", 1073741824},
                                                                {"limit_gb", 10}}})}});
    }
    if (method == "POST" && path == "/api/app_version/check") {
        const Json current = {{"version", "2.0.9"},    {"os", "windows"},      {"download_urls", Json::array()},
                              {"is_stable", true},     {"has_beta", false},    {"is_beta", false},
                              {"is_forbidden", false}, {"is_undesired", false}, {"is_deprecated", false},
                              {"user_message", nullptr}};
        return jsonAnswer(200, {{"current_version", current}});
    }
    if (method == "GET" && path == "/api/app_links") return jsonAnswer(200, Json::object());
    // Asked last; no value means the path is not one of its own, and the request ends in the 404
    // below.
    if (auto answer = maskAnswer(method, path, request, body)) return *answer;
    return jsonAnswer(404, {{"detail", "not found"}});
}

// Serves the mask list, the subscription and the user's choice of mask. They share _accountMask,
// so a choice posted to /api/user_sni shows up in the next subscription fetched.
std::optional<Answer> BackendStandin::maskAnswer(const std::string& method, const std::string& path,
                                                 const QHttpServerRequest& request, const Json& body) {
    const auto maskOf = [](int key) -> const AccountMask* {
        for (const AccountMask& mask : kAccountMasks)
            if (mask.key == key) return &mask;
        return nullptr;
    };
    if (method == "GET" && path == "/api/allowed_sni") {
        Json list = Json::array();
        for (const AccountMask& mask : kAccountMasks) {
            Json translations = Json::array({{{"lang", "ru"}, {"name", mask.name}}});
            if (mask.english) translations.push_back({{"lang", "en"}, {"name", mask.english}});
            list.push_back({{"key", mask.key}, {"sni", mask.sni}, {"name", mask.name}, {"translations", translations}});
        }
        return jsonAnswer(200, list);
    }
    if (method == "GET" && path == kAccountSubscriptionPath) {
        // The servers carry the chosen mask's name; the automatic choice
        // leaves the server's own.
        QUrl link(QString::fromLatin1(kAccountKeyLink));
        if (const AccountMask* mask = _accountMask ? maskOf(*_accountMask) : nullptr) {
            QUrlQuery query(link);
            // The link's own sni is removed first, since addQueryItem() would otherwise append a
            // second one beside it.
            query.removeQueryItem("sni");
            query.addQueryItem("sni", QString::fromLatin1(mask->sni));
            link.setQuery(query);
        }
        Answer answer;
        answer.body = link.toString(QUrl::FullyEncoded).toUtf8() + "\n";
        answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        return answer;
    }
    if (path != "/api/user_sni" || (method != "GET" && method != "POST")) return std::nullopt;
    if (header(request, "x-sub-token") != kAccountSubscriptionToken)
        return jsonAnswer(404, {{"detail", "unknown subscription token"}});
    if (method == "POST") {
        // A missing key is an error, while an explicit null selects the automatic choice. A
        // fraction such as 1.5 is refused as well.
        if (!body.is_object() || !body.contains("key") || !(body["key"].is_null() || body["key"].is_number_integer()))
            return jsonAnswer(400, {{"detail", "key must be a mask key or null"}});
        if (body["key"].is_null()) {
            _accountMask.reset();
        } else if (maskOf(body["key"].get<int>())) {
            _accountMask = body["key"].get<int>();
        } else {
            // A key outside the table leaves the earlier choice in place.
            return jsonAnswer(406, {{"detail", "mask not allowed"}});
        }
    }
    // An accepted POST continues here too, so its reply has the same form as a GET and shows the
    // new choice.
    const AccountMask* chosen = _accountMask ? maskOf(*_accountMask) : nullptr;
    if (!chosen) return jsonAnswer(200, {{"key", nullptr}, {"sni", nullptr}, {"auto", true}});
    return jsonAnswer(200, {{"key", chosen->key}, {"sni", chosen->sni}, {"auto", false}});
}

// Passes a key between two clients by code: one opens the code, one sends a key to it, and a poll
// fetches the key. Paths are matched by their ending, so any prefix will do.
std::optional<Answer> BackendStandin::transferAnswer(const std::string& path, const Json& body) {
    const auto endsWith = [&path](std::string_view tail) {
        // The length is compared first because the subtraction would wrap around for a path
        // shorter than the tail.
        return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    const bool open = endsWith("/new_qr_connect/");
    const bool poll = endsWith("/get_qr_connect/");
    const bool send = endsWith("/set_qr_connect/");
    if (!open && !poll && !send) return std::nullopt;
    const auto text = [&body](const char* name) {
        return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>()
                                                                                 : std::string();
    };
    const std::string code = text("qr_sec");
    if (code.empty() || text("secret_code").empty()) return jsonAnswer(400, {{"detail", "qr_sec and secret_code required"}});
    if (open) {
        // Null marks a code that is open with nothing sent yet. Opening the same code again
        // discards a key sent earlier.
        _transfers[code] = nullptr;
        return jsonAnswer(200, {{"ok", true}});
    }
    const auto transfer = _transfers.find(code);
    if (transfer == _transfers.end()) return jsonAnswer(404, {{"detail", "unknown code"}});
    if (send) {
        transfer->second = {{"key_name", text("key_name")}, {"key_value", text("key_value")}};
        return jsonAnswer(200, {{"ok", true}});
    }
    // Polling gives 425 until a key is sent. A successful poll leaves the entry in place, so later
    // polls get the same key.
    if (transfer->second.is_null()) return jsonAnswer(425, {{"detail", "nothing sent yet"}});
    return jsonAnswer(200, transfer->second);
}

// Keeps a reference to the backend, which must therefore outlive this server.
ControlServer::ControlServer(BackendStandin& backend, QObject* parent) : QAbstractHttpServer(parent), _backend(backend) {}

bool ControlServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const std::string method = methodName(request);
    const std::string path = request.url().path().toStdString();
    if (method == "POST" && path == "/script") {
        const Json script = Json::parse(request.body().toStdString(), nullptr, false);
        if (!script.is_object()) {
            writeAnswer(socket, jsonAnswer(400, {{"error", "script is not a JSON object"}}));
            return true;
        }
        _backend.addScript(script);
        // addScript() reports nothing back, so an object without a "routes" array is also answered
        // with ok, and no route changes.
        writeAnswer(socket, jsonAnswer(200, {{"ok", true}}));
    } else if (method == "POST" && path == "/drop") {
        const Json body = Json::parse(request.body().toStdString(), nullptr, false);
        // A body without a count, or one that is not an object, sets the count to 0 and so ends
        // any dropping still pending.
        _backend.dropConnections(body.is_object() ? body.value("count", 0) : 0);
        writeAnswer(socket, jsonAnswer(200, {{"ok", true}}));
    } else if (method == "POST" && path == "/release") {
        const Json body = Json::parse(request.body().toStdString(), nullptr, false);
        const int count = _backend.release(body.is_object() ? body.value("name", "") : "");
        writeAnswer(socket, jsonAnswer(200, {{"released", count}}));
    } else if (method == "POST" && path == "/reset") {
        _backend.reset();
        writeAnswer(socket, jsonAnswer(200, {{"ok", true}}));
    } else if (method == "GET" && path == "/requests") {
        // Reading the record does not empty it; a reset does.
        writeAnswer(socket, jsonAnswer(200, _backend.requests()));
    } else {
        writeAnswer(socket, jsonAnswer(404, {{"error", "unknown control request"}}));
    }
    return true;
}

void ControlServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    writeAnswer(socket, jsonAnswer(404, {{"error", "unknown control request"}}));
}

}  // namespace tovra::standin
