// Plays sing-box for the client on this machine: "run -c <config>", writes
// its log file, serves the control API's DELETE /connections/ on the
// configured loopback port and checks the Bearer secret. Once the "hop-out"
// VLESS server listens it opens one connection as for a TCP flow and one as
// for UDP (XUDP: the Mux command, unless "packet_encoding" says otherwise),
// each with the configured uuid, and records whether each was answered.
//   TOVRA_SINGBOX_API  ok (default) | hang | status=<code> | redirect=<url>
#include "standin_cue.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

using tovra::standin::record;

namespace {

constexpr char kName[] = "sing-box";

// An absent path and a value that is not a string both give an empty string, so callers need a
// single check. The contains() test comes first because at() throws on a missing path.
std::string textAt(const nlohmann::json& config, const char* pointer) {
    const nlohmann::json::json_pointer at(pointer);
    if (!config.contains(at) || !config.at(at).is_string()) return {};
    return config.at(at).get<std::string>();
}

// Ends through _Exit, which runs no destructors; the message has already left through an
// unbuffered write. As it never returns, callers can use a value such as `*id` right after their
// check.
[[noreturn]] void fail(const QByteArray& message) {
    tovra::standin::writeOut(true, "FATAL[0000] " + message + "\n");
    std::_Exit(1);
}

// `extraHeaders` must bring its own line ends, as the next header follows directly.
// Content-Length: 0 tells the client that the empty body is complete.
QByteArray response(int status, const QByteArray& reason, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n" + extraHeaders +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// The request headers sing-box's VLESS outbound opens its connections with:
// one for a TCP flow to an IPv4 address, one for UDP by the packet encoding.
std::vector<std::pair<QByteArray, const char*>> hopRequests(const nlohmann::json& outbound) {
    const auto id = tovra::standin::vlessIdBytes(outbound.value("uuid", std::string()));
    if (!id) fail("initialize outbound[hop-out]: invalid uuid");
    // A json default takes a value of any type, so a number here reaches the message below instead
    // of throwing. An absent key means XUDP, an empty string plain UDP.
    const nlohmann::json encoding = outbound.value("packet_encoding", nlohmann::json("xudp"));
    if (encoding != "xudp" && encoding != "")
        fail("initialize outbound[hop-out]: unknown packet encoding: " + QByteArray::fromStdString(encoding.dump()));
    // Version 0, the 16 id bytes and an addons length of 0: 18 bytes in all.
    const QByteArray head = QByteArray(1, '\0') + *id + QByteArray(1, '\0');
    // Port 443 then 1.1.1.1; port 53 then 1.1.1.1.
    const QByteArray tcp = head + QByteArray("\x01\x01\xbb\x01\x01\x01\x01\x01", 8);
    // Mux names no destination, so this header ends at the command: 19 bytes against 26 for the
    // others. The plain UDP literal needs its explicit length, because port 53 is 00 35 and the
    // zero byte would end the string early.
    const QByteArray udp = encoding == "xudp" ? head + QByteArray("\x03", 1)
                                              : head + QByteArray("\x02\x00\x35\x01\x01\x01\x01\x01", 8);
    return {{tcp, "tcp"}, {udp, encoding == "xudp" ? "mux" : "udp"}};
}

// Opens the hop into Xray (which starts later) once per request and records
// whether it was answered; tries again while nothing listens.
void openHop(const nlohmann::json& config) {
    nlohmann::json outbound;
    for (const auto& item : config.value("outbounds", nlohmann::json::array()))
        if (item.is_object() && item.value("tag", nlohmann::json()) == "hop-out") outbound = item;
    if (!outbound.is_object() || outbound.value("type", nlohmann::json()) != "vless" ||
        !outbound.value("server_port", nlohmann::json()).is_number_integer())
        return;
    const auto port = quint16(outbound["server_port"].get<int>());
    for (const auto& item : hopRequests(outbound)) {
        const QByteArray request = item.first;
        // Points at a string literal, so it outlives the vector the loop walks; the request is
        // copied into the lambdas.
        const char* command = item.second;
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, port, request, command] {
            // One attempt at a time: the timer ticks every 50 ms, while an attempt may take up to
            // a second.
            if (timer->property("busy").toBool()) return;
            timer->setProperty("busy", true);
            auto* socket = new QTcpSocket(timer);
            auto reply = std::make_shared<QByteArray>();
            auto done = [timer, socket, reply, command] {
                // Accepted means the reply is exactly two zero bytes. A connection closed after
                // the request leaves the reply empty or short and is recorded as refused.
                record({{"program", kName}, {"event", "hop"}, {"command", command},
                        {"accepted", *reply == QByteArray("\x00\x00", 2)}});
                timer->stop();
                // Cuts the signals before abort(), so that closing the socket can't call done()
                // again and record a second event.
                socket->disconnect();
                socket->abort();
            };
            auto giveUp = [timer, socket] {
                timer->setProperty("busy", false);
                socket->abort();
                socket->deleteLater();
            };
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, done, giveUp] {
                // Refused before anything was sent: Xray does not listen yet.
                if (socket->property("sent").toBool()) return done();
                giveUp();
            });
            // A second without an answer also drops the attempt unrecorded, and the next tick
            // tries afresh. After done() this still runs, but the timer has stopped by then, so it
            // merely frees the socket.
            QTimer::singleShot(1000, socket, giveUp);
            QObject::connect(socket, &QTcpSocket::connected, socket, [socket, request] {
                // From here on an error counts as the server's answer, not as a server that has
                // yet to start.
                socket->setProperty("sent", true);
                socket->write(request);
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, reply, done] {
                reply->append(socket->readAll());
                if (reply->size() >= 2) done();
            });
            socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        });
        timer->start(50);
    }
}

// Answers one request per connection; the client under test sends no body.
void serve(QTcpSocket* socket, const std::string& secret) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, secret] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        // TCP may deliver the header in pieces; the buffer keeps them until the blank line
        // arrives.
        if (end < 0) return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // value() gives an empty entry where an index is missing, so a malformed request line
        // leaves the method or target empty instead of reading out of range.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QByteArray method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        nlohmann::json headers = nlohmann::json::object();
        QByteArray authorization;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            headers[name.toLower().toStdString()] = value.toStdString();
            if (name.compare("authorization", Qt::CaseInsensitive) == 0) authorization = value;
        }
        record({{"program", kName}, {"event", "request"}, {"method", method.toStdString()},
                {"target", target.toStdString()}, {"headers", headers}});
        buffer->clear();

        const QByteArray mode = qgetenv("TOVRA_SINGBOX_API");
        // The request is already on record; the connection stays open and unanswered, whatever
        // secret it carried.
        if (mode == "hang") return;
        QByteArray answer;
        // The secret is checked before the scripted answers, so `status=503` shows only to a
        // client that sent the right one. An empty secret in the config turns the check off.
        if (!secret.empty() && authorization != "Bearer " + QByteArray::fromStdString(secret)) {
            answer = response(401, "Unauthorized");
        } else if (mode.startsWith("status=")) {
            answer = response(mode.mid(7).toInt(), "Scripted");
        } else if (mode.startsWith("redirect=")) {
            answer = response(307, "Temporary Redirect", "Location: " + mode.mid(9) + "\r\n");
        } else if (method == "DELETE" && (target == "/connections/" || target == "/connections")) {
            answer = response(204, "No Content");
        } else {
            answer = response(404, "Not Found");
        }
        socket->write(answer);
        // Closes only after the answer has been written out; `disconnected` then deletes the
        // socket.
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

}  // namespace

int main(int argc, char** argv) {
    tovra::standin::dieWithParent();
    QCoreApplication app(argc, argv);
    const QStringList args = tovra::standin::argumentsOf(argc, argv);
    // Recorded before the arguments are checked, so a wrong command line leaves a trace as well.
    record({{"program", kName}, {"event", "start"}, {"pid", QCoreApplication::applicationPid()},
            {"environment", tovra::standin::environment()},
            {"args", [&] {
                 nlohmann::json list = nlohmann::json::array();
                 for (const QString& a : args) list.push_back(a.toStdString());
                 return list;
             }()}});
    if (args.size() != 3 || args[0] != "run" || args[1] != "-c") fail("usage: sing-box run -c <config>");

    QFile configFile(args[2]);
    if (!configFile.open(QIODevice::ReadOnly)) fail("read config: " + configFile.errorString().toUtf8());
    const nlohmann::json config = nlohmann::json::parse(configFile.readAll().toStdString(), nullptr, false);
    if (config.is_discarded() || !config.is_object()) fail("decode config: not a JSON object");

    const tovra::standin::Cue cue = tovra::standin::readCue("TOVRA_SINGBOX");
    // A `fatal` cue is left for armCue() below: it prints once the API listens, and the program
    // keeps running.
    if (!cue.onTrigger && cue.action != tovra::standin::Cue::Action::none &&
        cue.action != tovra::standin::Cue::Action::fatal)
        tovra::standin::fireCue(cue);  // exit or hang before anything is served

    const std::string controller =
        textAt(config, "/experimental/clash_api/external_controller");
    const std::string secret = textAt(config, "/experimental/clash_api/secret");
    const QByteArray controllerText = QByteArray::fromStdString(controller);
    if (!controllerText.startsWith("127.0.0.1:")) fail("start clash api: controller must be on 127.0.0.1");
    bool ok = false;
    const int port = controllerText.mid(10).toInt(&ok);
    if (!ok || port <= 0 || port > 65535) fail("start clash api: bad port in " + controllerText);

    QTcpServer api;
    if (!api.listen(QHostAddress(QHostAddress::LocalHost), quint16(port)))
        fail("start service: start clash api server: listen tcp " + controllerText +
             ": bind: address already in use");
    QObject::connect(&api, &QTcpServer::newConnection, &api, [&api, secret] {
        while (QTcpSocket* socket = api.nextPendingConnection()) serve(socket, secret);
    });

    // As sing-box itself: the control API listens before the start is told.
    const std::string logPath = textAt(config, "/log/output");
    if (!logPath.empty()) {
        QFile log(QString::fromStdString(logPath));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
            log.write("+0000 INFO clash-api: restful api listening at " + controllerText + "\n");
            log.write("+0000 INFO sing-box stand-in started\n");
        }
    }
    // Comes after listen(), so whoever waits for this event can connect at once; the system queues
    // connections until exec() runs the event loop.
    record({{"program", kName}, {"event", "listening"}, {"port", port}});
    openHop(config);
    tovra::standin::armCue(cue);
    return app.exec();
}
