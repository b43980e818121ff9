#pragma once

#include "tovra_vpn/data/datasources/remote/backend_config.h"

#include <QList>
#include <QProcess>
#include <QSslCertificate>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tovra::test {

using Json = nlohmann::ordered_json;

// The stand-in backend program, started for one test: HTTPS on 127.0.0.1
// with a test authority it made at start, scripted over its control port.
class StandinProcess {
public:
    // `mirrors`: also listen on that many addresses from 127.0.0.2 on.
    explicit StandinProcess(int mirrors = 0);
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    int port() const { return _port; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(_port); }
    // Plain HTTP on 127.0.0.1 with the same answers.
    int plainPort() const { return _plainPort; }
    std::string apiBase() const { return origin() + "/api/"; }
    std::string adminBase() const { return origin() + "/api"; }
    const QList<QSslCertificate>& authority() const { return _authority; }

    // Routes as the program takes them: [{"method", "path", "answers": [...]}].
    void script(const Json& routes);
    void reset();
    // The next `count` connections are closed before TLS (a connection error).
    void dropConnections(int count);
    // Sends the answers held back under `name`; how many there were.
    int release(const std::string& name);
    // Every request received so far, in order.
    Json requests();
    // Requests to one path.
    Json requestsTo(const std::string& path);

    // A configuration that points every base at this server, trusts its
    // authority and shortens the waits.
    BackendConfig config() const;

private:
    Json control(const QByteArray& method, const std::string& path, const Json& body);

    std::unique_ptr<QProcess> _process;
    int _port = 0;
    int _controlPort = 0;
    int _plainPort = 0;
    QList<QSslCertificate> _authority;
};

// A scripted answer with a JSON body.
Json answer(int status, Json body = Json::object());
// A route of the script: every request with this method and path gets the
// answers in order, the last one again and again.
Json route(std::string method, std::string path, Json answers);

// A loopback port on which nothing listens (connections are refused).
int refusedPort();
// A backend on such a port, with short waits: for tests whose requests must
// fail without leaving the machine.
BackendConfig loopbackOnlyBackend();

}  // namespace tovra::test
