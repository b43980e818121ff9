// Plays Xray-core for the client on this machine: "run -c <config>", binds
// the SOCKS inbound and serves the observatory and routing API on the API
// inbound's port, reporting a delay for every VLESS outbound of the config.
// Like the real program it prints "Failed to start: ..." and exits 23 when a
// port cannot be bound, and its SOCKS inbound asks for a user name and
// password when the config says "auth": "password" (each attempt is
// recorded as accepted or not; no traffic is carried).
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

// The SOCKS inbound's settings as the real program reads them.
struct SocksSettings {
    bool password = false;
    std::map<std::string, std::string> accounts;
};

SocksSettings socksSettings(const nlohmann::json& config) {
    SocksSettings settings;
    for (const auto& inbound : config.value("inbounds", nlohmann::json::array())) {
        if (!inbound.is_object() || inbound.value("tag", nlohmann::json()) != "socks-in") continue;
        const nlohmann::json options = inbound.value("settings", nlohmann::json::object());
        settings.password = options.value("auth", nlohmann::json()) == "password";
        for (const auto& account : options.value("accounts", nlohmann::json::array())) {
            if (!account.is_object()) continue;
            settings.accounts[account.value("user", std::string())] = account.value("pass", std::string());
        }
    }
    return settings;
}

// One SOCKS client: the method choice (RFC 1928), then with "password" the
// user name and password (RFC 1929); the connection ends after the answer.
void serveSocks(QTcpSocket* client, const SocksSettings& settings) {
    auto buffer = std::make_shared<QByteArray>();
    auto greeted = std::make_shared<bool>(false);
    const auto finish = [client](bool accepted) {
        record({{"program", kName}, {"event", "socks"}, {"accepted", accepted}});
        client->disconnectFromHost();
    };
    QObject::connect(client, &QTcpSocket::readyRead, client, [client, settings, buffer, greeted, finish] {
        buffer->append(client->readAll());
        if (!*greeted) {
            if (buffer->size() < 2) return;
            const int methods = static_cast<unsigned char>(buffer->at(1));
            if (buffer->at(0) != 5) return finish(false);
            if (buffer->size() < 2 + methods) return;
            const char wanted = settings.password ? 2 : 0;
            const bool offered = buffer->mid(2, methods).contains(wanted);
            buffer->remove(0, 2 + methods);
            *greeted = true;
            client->write(QByteArray("\x05") + (offered ? wanted : '\xff'));
            if (!offered || !settings.password) return finish(offered);
        }
        // VER ULEN UNAME PLEN PASSWD
        if (buffer->size() < 2) return;
        const int userLength = static_cast<unsigned char>(buffer->at(1));
        if (buffer->size() < 3 + userLength) return;
        const int passwordLength = static_cast<unsigned char>(buffer->at(2 + userLength));
        if (buffer->size() < 3 + userLength + passwordLength) return;
        const std::string user = buffer->mid(2, userLength).toStdString();
        const std::string password = buffer->mid(3 + userLength, passwordLength).toStdString();
        const auto account = settings.accounts.find(user);
        const bool accepted = buffer->at(0) == 1 && account != settings.accounts.end() && account->second == password;
        client->write(QByteArray("\x01") + (accepted ? '\x00' : '\x01'));
        finish(accepted);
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
            {"args", argList},
            {"inputAtEnd", tovra::standin::inputAtEnd()}});
    if (args.size() != 3 || args[0] != "run" || args[1] != "-c") failToStart("usage: xray run -c <config>");

    QFile configFile(args[2]);
    if (!configFile.open(QIODevice::ReadOnly)) failToStart("failed to read config: " + configFile.errorString().toUtf8());
    const nlohmann::json config = nlohmann::json::parse(configFile.readAll().toStdString(), nullptr, false);
    if (config.is_discarded() || !config.is_object()) failToStart("failed to load config: not a JSON object");
    const std::optional<int> socksPort = inboundPort(config, "socks-in");
    const std::optional<int> apiPort = inboundPort(config, "api-in");
    if (!socksPort || !apiPort) failToStart("failed to load config: socks-in and api-in inbounds are required");

    const tovra::standin::Cue cue = tovra::standin::readCue("TOVRA_XRAY");
    if (!cue.onTrigger && cue.action != tovra::standin::Cue::Action::none &&
        cue.action != tovra::standin::Cue::Action::fatal)
        tovra::standin::fireCue(cue);

    QTcpServer socks;
    if (!socks.listen(QHostAddress(QHostAddress::LocalHost), quint16(*socksPort)))
        failToStart("failed to listen TCP on 127.0.0.1:" + QByteArray::number(*socksPort) +
                    " > address already in use");
    // Traffic is not carried: a SOCKS client is signed in (or refused) and let go.
    const SocksSettings settings = socksSettings(config);
    QObject::connect(&socks, &QTcpServer::newConnection, &socks, [&socks, settings] {
        while (QTcpSocket* client = socks.nextPendingConnection()) {
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            serveSocks(client, settings);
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
