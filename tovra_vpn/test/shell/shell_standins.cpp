#include "shell_standins.h"

#include <stdexcept>

namespace tovra::test {

QStringList StandinTrayService::labels() const {
    QStringList shown;
    for (const auto& item : menu) shown << (item.separator ? QStringLiteral("-") : item.label);
    return shown;
}

void StandinTrayService::click(const QString& key) {
    for (const auto& item : menu) {
        if (item.key == key) {
            // Returns right after the signal, because a slot may replace `menu` while this loop is
            // walking it. An unknown key sends nothing.
            emit menuItemClicked(item.id);
            return;
        }
    }
}

QCoro::Task<void> StandinShellConnection::connectKey(VpnKey key) {
    calls << "connect " + QString::fromStdString(key.id());
    setStatus(VpnConnectionStatus::connected);
    co_return;
}

QCoro::Task<void> StandinShellConnection::disconnect() {
    calls << "disconnect";
    switch (disconnectMode) {
        case Disconnect::ok: setStatus(VpnConnectionStatus::disconnected); break;
        case Disconnect::throws: throw std::runtime_error("engine gone");
        // Waits until the test completes `hung`. The status stays as it was, even afterwards, and
        // likewise when the disconnect throws.
        case Disconnect::hangs: co_await hung; break;
    }
}

void StandinShellConnection::setStatus(VpnConnectionStatus status) {
    if (status == currentStatus) return;
    currentStatus = status;
    emit statusChanged();
}

void StandinDeeplinkAuth::handleCode(const QString& code) { calls << "handleCode " + code; }

void StandinDeeplinkAuth::consume() {
    calls << "consume";
    // Resets the whole view except `busy`.
    DeeplinkAuthView next;
    next.busy = state.busy;
    set(next);
}

void StandinDeeplinkAuth::set(DeeplinkAuthView next) {
    state = std::move(next);
    emit changed();
}

}  // namespace tovra::test
