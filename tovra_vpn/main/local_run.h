#pragma once

// Only in the build that scripts/run starts: the backend is the stand-in on
// loopback, named by the environment. The client that ships has no such path.

#include "async/next_turn.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/backend_config.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QSslCertificate>

#include <cstdio>
#include <memory>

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
            onNextTurn(this, [] { std::fputs("first-frame\n", stdout), std::fflush(stdout); });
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

// With TOVRA_REPORT_LOOP_STALLS set, prints "loop-stall <ms>" each time the
// loop has been held 5 ms or longer: a timer of 1 ms measures the gaps
// between its turns.
inline void reportLoopStalls() {
    if (qEnvironmentVariableIsEmpty("TOVRA_REPORT_LOOP_STALLS")) return;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto last = std::make_shared<qint64>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [clock, last] {
        const qint64 now = clock->nsecsElapsed();
        const qint64 gap = now - *last;
        *last = now;
        if (gap < 5000000) return;
        std::printf("loop-stall %.1f\n", double(gap) / 1e6);
        std::fflush(stdout);
    });
    timer->start();
}

// With TOVRA_REPORT_FIRST_FRAME set, prints "keys-loaded <count>" once the
// keys holder has loaded the stored keys (it starts out neither loading nor
// holding any).
inline void reportKeysLoaded(ProviderContainer& container, QObject* owner) {
    if (qEnvironmentVariableIsEmpty("TOVRA_REPORT_FIRST_FRAME")) return;
    struct Watch : QObject {
        ProviderSubscription subscription;
        bool sawLoading = false;
        bool reported = false;
    };
    auto* watch = new Watch;
    watch->setParent(owner);
    const auto report = [watch](const VpnKeysState& keys) {
        if (keys.isLoading) watch->sawLoading = true;
        if (watch->reported || keys.isLoading || (!watch->sawLoading && keys.keys.empty())) return;
        watch->reported = true;
        std::printf("keys-loaded %zu\n", keys.keys.size());
        std::fflush(stdout);
    };
    watch->subscription =
        container.listen(vpnKeysProvider, [report](const VpnKeysState*, const VpnKeysState& keys) { report(keys); });
    report(container.read(vpnKeysProvider));
}

}  // namespace tovra
