#pragma once

// Only in the build that scripts/run starts: the backend is the stand-in on
// loopback, named by the environment. The client that ships has no such path.

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/backend_config.h"

#include <QEvent>
#include <QFile>
#include <QWidget>
#include <QSslCertificate>

#include <cstdio>

namespace tovra {

// False (and why on stderr) when the stand-in is not named: this build
// never talks to the configured hosts.
inline bool applyLocalRunSettings() {
    const int port = qEnvironmentVariableIntValue("TOVRA_LOCAL_BACKEND_PORT");
    const QString caPath = qEnvironmentVariable("TOVRA_LOCAL_BACKEND_CA");
    if (port <= 0 || port > 65535 || caPath.isEmpty()) {
        std::fprintf(stderr, "tovra_vpn_local: set TOVRA_LOCAL_BACKEND_PORT and TOVRA_LOCAL_BACKEND_CA "
                             "(scripts/run does)\n");
        return false;
    }
    QFile file(caPath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tovra_vpn_local: cannot read %s\n", qPrintable(caPath));
        return false;
    }
    BackendConfig config = BackendConfig::fromAppConfig();
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/api";
    config.apiDomains = {base + "/"};
    config.adminApiUrl = base;
    config.extraTrustedRoots = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    BackendConfig::setOverride(config);
    return true;
}

// With TOVRA_REPORT_FIRST_FRAME set, prints "first-frame" once the root
// view has painted its first frame (the start-up benchmark waits for it).
class FirstFrameReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_reported) {
            _reported = true;
            // After this paint has been drawn.
            QMetaObject::invokeMethod(
                this, [] { std::fputs("first-frame\n", stdout), std::fflush(stdout); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _reported = false;
};

inline void reportFirstFrame(QWidget* view) {
    if (qEnvironmentVariableIsEmpty("TOVRA_REPORT_FIRST_FRAME")) return;
    view->installEventFilter(new FirstFrameReporter(view));
}

}  // namespace tovra
