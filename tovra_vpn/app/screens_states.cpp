#include "tovra_vpn/app/screens_states.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/providers/connection_provider.h"
#include "tovra_vpn/presentation/providers/provider_container.h"
#include "tovra_vpn/presentation/providers/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace tovra {

bool waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // A few more turns, so the pages paint what they were told.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

void shootConnectionStates(Navigator& navigator, ProviderContainer& container,
                           const std::function<void(const QString&)>& shoot) {
    const auto status = [&container] { return container.read(connectionProvider).status(); };
    const auto key = container.read(vpnKeysProvider).defaultKey();
    if (!key) {
        std::fprintf(stderr, "tovra_screens: no default key to connect with\n");
        return;
    }
    navigator.go("/home");
    waitUntil([] { return true; }, 0);
    auto& connection = container.notifier(connectionProvider);
    startDetached(connection.connect(*key), "screens connect");
    if (waitUntil([&] { return status() == VpnConnectionStatus::connecting; }, 5000)) shoot("home-connecting");
    if (!waitUntil([&] { return status() == VpnConnectionStatus::connected; }, 30000)) {
        std::fprintf(stderr, "tovra_screens: the stand-in cores did not connect\n");
        return;
    }
    shoot("home-connected");
    navigator.go("/keys");
    waitUntil([] { return true; }, 0);
    shoot("keys-connected");
    navigator.go("/home");
    startDetached(connection.disconnect(), "screens disconnect");
    if (!waitUntil([&] { return status() == VpnConnectionStatus::disconnected; }, 30000))
        std::fprintf(stderr, "tovra_screens: the stand-in cores did not disconnect\n");
}

}  // namespace tovra
