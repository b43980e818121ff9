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

#include <QList>

namespace tovra {

class Navigator;
class ProviderContainer;
struct TrayMenuItem;

// Saves a picture of `widget` under `name`.
using ShootWidget = std::function<void(QWidget& widget, const QString& name)>;

// Connects with the default key over the stand-in cores and shoots the home
// page while connecting and connected and the key cards while connected,
// then disconnects. `shoot` gets a name for each picture.
// `whileConnected` runs once the connection stands, before the disconnect.
void shootConnectionStates(Navigator& navigator, ProviderContainer& container,
                           const std::function<void(const QString&)>& shoot,
                           const std::function<void()>& whileConnected = {});

// The root view while the platform detection runs ("root-loading") and once
// it failed ("root-error"), each over a container of its own in `language`.
void shootRootViews(const std::string& language, const ShootWidget& shoot);

// The tray icon's context menu of `items` (what the shell gave the tray), as
// the client's own tray service builds it.
void shootTrayMenu(const QList<TrayMenuItem>& items, const QString& name, const ShootWidget& shoot);

// The settings page of a beta build whose version answer offers the way back
// to the stable version, with the beta updates received.
void shootReturnToStable(Navigator& navigator, ProviderContainer& container,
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
