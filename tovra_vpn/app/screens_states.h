#pragma once

// The states of the screens for the pictures: the real holders driven over
// the stand-in cores, each state shot in turn.

#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace tovra {

class Navigator;
class ProviderContainer;

// Connects with the default key over the stand-in cores and shoots the home
// page while connecting and connected and the key cards while connected,
// then disconnects. `shoot` gets a name for each picture.
void shootConnectionStates(Navigator& navigator, ProviderContainer& container,
                           const std::function<void(const QString&)>& shoot);

// The stand-in backend as a child process, scripted over its control port.
class ScreensBackend {
public:
    ~ScreensBackend();
    // Starts `program`; false (and why on stderr) when it does not come up.
    bool start(const QString& program);
    // Replaces the answers of the routes the script names, as the tests do.
    bool script(const nlohmann::ordered_json& routes);
    // Sends the answers held under `name`.
    bool release(const std::string& name);
    // Forgets every earlier script.
    bool reset();
    std::string apiBase() const { return "https://127.0.0.1:" + std::to_string(_port) + "/api"; }
    QList<QSslCertificate> roots() const { return _roots; }

private:
    bool _post(const QString& path, const QByteArray& body);

    QProcess _process;
    int _port = 0;
    int _controlPort = 0;
    QList<QSslCertificate> _roots;
};

// Runs the event loop until `done` holds or `limitMs` passes; whether it held.
bool waitUntil(const std::function<bool()>& done, int limitMs);

}  // namespace tovra
