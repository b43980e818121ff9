// Plays Xray-core for the client on this machine: "run -c <config>", binds
// the VLESS hop inbound and serves the observatory and routing API on the
// API inbound's port, reporting a delay for every VLESS outbound of the
// config. Like the real program it prints "Failed to start: ..." and exits
// 23 when a port cannot be bound or the hop's settings are not ones Xray
// builds, and its hop inbound answers only a request header that opens
// with one of its clients' ids (each attempt is recorded as accepted or
// not, with its command; no traffic is carried). In TOVRA_XRAY_TEXT
// "{hop-id}" stands for the hop inbound's first id.
// The default delays move a little at every round, as a real observatory's
// do, and keep the outbounds' order by delay.
//   TOVRA_XRAY_DELAYS  "<tag>=<ms>,..." overrides the default delays (fixed)
//   TOVRA_XRAY_STEADY_DELAYS=1 keeps the default delays the same every round
#include "standin_cue.h"
#include "xray_api_test_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>

using tovra::standin::record;

namespace {

constexpr char kName[] = "xray";
constexpr int kConfigFailureCode = 23;

[[noreturn]] void failToStart(const QByteArray& message) {
    tovra::standin::writeOut(false, "Failed to start: main: " + message + "\n");
    std::_Exit(kConfigFailureCode);
}

std::optional<int> inboundPort(const nlohmann::json& config, const std::string& tag) {
    if (!config.contains("inbounds") || !config["inbounds"].is_array()) return std::nullopt;
    for (const auto& inbound : config["inbounds"]) {
        if (!inbound.is_object() || inbound.value("tag", nlohmann::json()) != tag) continue;
        const auto port = inbound.find("port");
        if (port != inbound.end() && port->is_number_integer()) return port->get<int>();
    }
    return std::nullopt;
}

// The hop inbound's settings as the real program reads them: VLESS, with
// "decryption": "none" and each client's id turned into its 16 bytes.
struct HopSettings {
    std::set<QByteArray> ids;
    std::string firstId;
};

HopSettings hopSettings(const nlohmann::json& config) {
    HopSettings settings;
    for (const auto& inbound : config.value("inbounds", nlohmann::json::array())) {
        if (!inbound.is_object() || inbound.value("tag", nlohmann::json()) != "hop-in") continue;
        if (inbound.value("protocol", nlohmann::json()) != "vless")
            failToStart("failed to load config: the hop-in inbound is not VLESS");
        const nlohmann::json options = inbound.value("settings", nlohmann::json::object());
        if (options.value("decryption", nlohmann::json()) != "none")
            failToStart(R"(infra/conf: VLESS settings: please add/set "decryption":"none" to every settings)");
        for (const auto& client : options.value("clients", nlohmann::json::array())) {
            const std::string id = client.is_object() ? client.value("id", std::string()) : std::string();
            const auto bytes = tovra::standin::vlessIdBytes(id);
            if (!bytes) failToStart("infra/conf: invalid UUID: " + QByteArray::fromStdString(id));
            settings.ids.insert(*bytes);
            if (settings.firstId.empty()) settings.firstId = id;
        }
    }
    return settings;
}

// One VLESS request header: version 0, the 16-byte id, the addons, the
// command, then (but for Mux, which XUDP uses) port and address. A known id
// gets the response header; anything else the closed connection, as from
// an inbound without fallbacks.
void serveHop(QTcpSocket* client, const HopSettings& settings) {
    auto buffer = std::make_shared<QByteArray>();
    const auto finish = [client](bool accepted, const char* command) {
        record({{"program", kName}, {"event", "hop"}, {"accepted", accepted}, {"command", command}});
        if (accepted) client->write(QByteArray("\x00\x00", 2));
        client->disconnectFromHost();
    };
    QObject::connect(client, &QTcpSocket::readyRead, client, [client, settings, buffer, finish] {
        buffer->append(client->readAll());
        const auto byteAt = [&](qsizetype i) { return static_cast<unsigned char>(buffer->at(i)); };
        if (buffer->isEmpty()) return;
        if (byteAt(0) != 0) return finish(false, "");
        if (buffer->size() < 17) return;
        if (!settings.ids.contains(buffer->mid(1, 16))) return finish(false, "");
        if (buffer->size() < 18) return;
        const qsizetype commandAt = 18 + byteAt(17);
        if (buffer->size() <= commandAt) return;
        const unsigned char command = byteAt(commandAt);
        if (command == 3) return finish(true, "mux");
        if (command != 1 && command != 2) return finish(false, "");
        // Port, then the address: 1 IPv4, 2 a name with its length, 3 IPv6.
        const qsizetype typeAt = commandAt + 3;
        if (buffer->size() <= typeAt) return;
        const unsigned char type = byteAt(typeAt);
        qsizetype end = typeAt + 1;
        switch (type) {
        case 1: end += 4; break;
        case 3: end += 16; break;
        case 2:
            if (buffer->size() <= end) return;
            end += 1 + byteAt(end);
            break;
        default: return finish(false, "");
        }
        if (buffer->size() < end) return;
        finish(true, command == 1 ? "tcp" : "udp");
    });
}

std::vector<std::string> vlessTags(const nlohmann::json& config) {
    std::vector<std::string> tags;
    if (!config.contains("outbounds") || !config["outbounds"].is_array()) return tags;
    for (const auto& outbound : config["outbounds"]) {
        if (!outbound.is_object() || outbound.value("protocol", nlohmann::json()) != "vless") continue;
        const auto tag = outbound.find("tag");
        if (tag != outbound.end() && tag->is_string()) tags.push_back(tag->get<std::string>());
    }
    return tags;
}

std::map<std::string, std::int64_t> scriptedDelays() {
    std::map<std::string, std::int64_t> delays;
    for (const QByteArray& item : qgetenv("TOVRA_XRAY_DELAYS").split(',')) {
        const qsizetype eq = item.indexOf('=');
        if (eq <= 0) continue;
        delays[item.left(eq).trimmed().toStdString()] = item.mid(eq + 1).trimmed().toLongLong();
    }
    return delays;
}

}  // namespace

int main(int argc, char** argv) {
    tovra::standin::dieWithParent();
    QCoreApplication app(argc, argv);
    const QStringList args = tovra::standin::argumentsOf(argc, argv);
    nlohmann::json argList = nlohmann::json::array();
    for (const QString& a : args) argList.push_back(a.toStdString());
    record({{"program", kName},
            {"event", "start"},
            {"pid", QCoreApplication::applicationPid()},
            {"environment", tovra::standin::environment()},
            {"args", argList},
            {"inputAtEnd", tovra::standin::inputAtEnd()}});
    if (args.size() != 3 || args[0] != "run" || args[1] != "-c") failToStart("usage: xray run -c <config>");

    QFile configFile(args[2]);
    if (!configFile.open(QIODevice::ReadOnly)) failToStart("failed to read config: " + configFile.errorString().toUtf8());
    const nlohmann::json config = nlohmann::json::parse(configFile.readAll().toStdString(), nullptr, false);
    if (config.is_discarded() || !config.is_object()) failToStart("failed to load config: not a JSON object");
    const std::optional<int> hopPort = inboundPort(config, "hop-in");
    const std::optional<int> apiPort = inboundPort(config, "api-in");
    if (!hopPort || !apiPort) failToStart("failed to load config: hop-in and api-in inbounds are required");
    const HopSettings settings = hopSettings(config);

    tovra::standin::Cue cue = tovra::standin::readCue("TOVRA_XRAY");
    cue.text.replace("{hop-id}", QByteArray::fromStdString(settings.firstId));
    if (!cue.onTrigger && cue.action != tovra::standin::Cue::Action::none &&
        cue.action != tovra::standin::Cue::Action::fatal)
        tovra::standin::fireCue(cue);

    QTcpServer hop;
    if (!hop.listen(QHostAddress(QHostAddress::LocalHost), quint16(*hopPort)))
        failToStart("failed to listen TCP on 127.0.0.1:" + QByteArray::number(*hopPort) + " > address already in use");
    // Traffic is not carried: a request is answered (or refused) and let go.
    QObject::connect(&hop, &QTcpServer::newConnection, &hop, [&hop, settings] {
        while (QTcpSocket* client = hop.nextPendingConnection()) {
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            serveHop(client, settings);
        }
    });

    std::unique_ptr<tovra::test::XrayApiTestServer> api;
    try {
        api = std::make_unique<tovra::test::XrayApiTestServer>(*apiPort);
    } catch (const std::exception& e) {
        failToStart("failed to listen TCP on 127.0.0.1:" + QByteArray::number(*apiPort) + " > " + e.what());
    }
    const std::vector<std::string> tags = vlessTags(config);
    const std::map<std::string, std::int64_t> scripted = scriptedDelays();
    const bool steady = qgetenv("TOVRA_XRAY_STEADY_DELAYS") == "1";
    // Round r's delays: 100 ms and 10 more per outbound, plus 0 to 8 that
    // differ from one round to the next (a ping is half a delay).
    auto setDelays = [&](std::size_t round) {
        std::vector<tovra::test::XrayApiTestServer::Outbound> outbounds;
        outbounds.reserve(tags.size());
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const auto it = scripted.find(tags[i]);
            const std::int64_t moved = steady ? 0 : std::int64_t(2 * ((round + i) % 5));
            outbounds.push_back({tags[i], it != scripted.end() ? it->second : std::int64_t(100 + 10 * i) + moved, true});
        }
        api->setOutbounds(std::move(outbounds));
    };
    setDelays(0);
    api->setBalancer("", tags);

    // Balancer overrides go to the record so that a test in another process sees them.
    std::size_t recordedOverrides = 0;
    std::size_t rounds = 0;
    QTimer overrides;
    overrides.setInterval(10);
    QObject::connect(&overrides, &QTimer::timeout, &overrides, [&] {
        if (!steady) {
            // The next round's delays once this round's were fetched.
            std::size_t fetched = 0;
            for (const std::string& method : api->calledMethods())
                fetched += method.ends_with("/GetOutboundStatus");
            if (fetched != rounds) setDelays(rounds = fetched);
        }
        const auto calls = api->overrideCalls();
        for (; recordedOverrides < calls.size(); ++recordedOverrides)
            record({{"program", kName}, {"event", "override"},
                    {"balancer", calls[recordedOverrides].balancerTag},
                    {"target", calls[recordedOverrides].target}});
    });
    overrides.start();

    record({{"program", kName}, {"event", "listening"}, {"port", *apiPort}});
    tovra::standin::armCue(cue);
    return app.exec();
}
