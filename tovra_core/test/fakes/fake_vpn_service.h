#pragma once

#include "fakes/call_gate.h"
#include "platform/vpn_service.h"
#include "platform/vpn_status_event.h"

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::test {

// A scripted VpnService. Each operation passes its CallGate first (hold it
// to block the call until released, or make it throw); `calls` lists the
// operations in the order they were entered.
// connect emits `connectScript` when entered; disconnect emits
// "DISCONNECTING" when entered and "DISCONNECTED" once its gate let it pass.
// Both then wait for the loop once, so the events they emitted reach queued
// listeners before the call completes, as with the real service.
// Each connect and disconnect is a new run (currentRun); the events it
// emits carry that run, as the real service's do.
class FakeVpnService : public VpnService {
public:
    struct ConnectCall {
        ConnectMode mode;
        VpnKey key;
        SplitTunnelingConfig split;
    };

    static QVariantMap event(const std::string& status, std::optional<int> apiPort = std::nullopt,
                             std::optional<std::string> keyId = std::nullopt,
                             std::optional<std::uint64_t> run = std::nullopt) {
        VpnStatusEvent e;
        e.status = status;
        e.apiPort = apiPort;
        e.keyId = std::move(keyId);
        e.run = run;
        return e.toVariantMap();
    }
    // `e` as an event of `run`.
    static QVariantMap ofRun(QVariantMap e, std::uint64_t run) {
        e.insert(QStringLiteral("run"), QVariant::fromValue<qulonglong>(run));
        return e;
    }

    void emitStatus(const QVariantMap& e) { Q_EMIT statusEvent(e); }
    void emitConnected(std::optional<int> apiPort, std::optional<std::string> keyId = std::nullopt) {
        emitStatus(event(VpnStatusEvent::kConnected, apiPort, std::move(keyId)));
    }
    void emitDisconnected() { emitStatus(event(VpnStatusEvent::kDisconnected)); }

    std::uint64_t currentRun() const override { return runs; }

    VpnCapabilities capabilities() const override {
        return VpnCapabilities(SplitTunnelingAppId::exeName, true);
    }

    QCoro::Task<bool> prepareConnect() override {
        calls.push_back("prepareConnect");
        co_await prepareGate.pass();
        co_return true;
    }

    QCoro::Task<bool> checkVpnPermission() override {
        calls.push_back("checkVpnPermission");
        co_await permissionGate.pass();
        co_return permission;
    }

    QCoro::Task<void> connect(ConnectMode mode, VpnKey key, SplitTunnelingConfig split) override {
        calls.push_back("connect");
        const std::uint64_t run = ++runs;
        connectCalls.push_back({mode, std::move(key), std::move(split)});
        for (const auto& e : connectScript)
            emitStatus(ofRun(e, run));
        co_await connectGate.pass();
        co_await YieldToLoop{};
    }

    QCoro::Task<void> disconnect() override {
        calls.push_back("disconnect");
        const std::uint64_t run = ++runs;
        if (disconnectEmitsEvents) emitStatus(ofRun(event(VpnStatusEvent::kDisconnecting), run));
        co_await disconnectGate.pass();
        if (disconnectEmitsEvents) emitStatus(ofRun(event(VpnStatusEvent::kDisconnected), run));
        co_await YieldToLoop{};
    }

    QCoro::Task<void> resetActiveConnections() override {
        calls.push_back("resetActiveConnections");
        co_await resetGate.pass();
    }
    QCoro::Task<void> saveManualPin() override {
        calls.push_back("saveManualPin");
        co_await pinGate.pass();
    }
    QCoro::Task<void> restoreVpnState() override {
        calls.push_back("restoreVpnState");
        co_await restoreGate.pass();
        for (const auto& e : restoreScript) emitStatus(e);
    }
    QCoro::Task<void> saveStandaloneConfig() override {
        calls.push_back("saveStandaloneConfig");
        co_await saveStandaloneGate.pass();
    }
    QCoro::Task<void> removeStandaloneConfig() override {
        calls.push_back("removeStandaloneConfig");
        co_await removeStandaloneGate.pass();
    }

    std::size_t count(const std::string& operation) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c == operation;
        return n;
    }

    // Ends every held call and stops holding, so that pending work can finish.
    void releaseAll() {
        for (auto* gate : gates()) gate->releaseAll();
    }
    std::size_t waiting() const {
        std::size_t n = 0;
        for (auto* gate : const_cast<FakeVpnService*>(this)->gates()) n += gate->waiting();
        return n;
    }

    // The latest connect or disconnect; 0 before any.
    std::uint64_t runs = 0;
    bool permission = true;
    std::vector<QVariantMap> connectScript;
    std::vector<QVariantMap> restoreScript;
    bool disconnectEmitsEvents = true;

    CallGate prepareGate, permissionGate, connectGate, disconnectGate, resetGate, pinGate, restoreGate,
        saveStandaloneGate, removeStandaloneGate;
    std::vector<std::string> calls;
    std::vector<ConnectCall> connectCalls;

private:
    std::vector<CallGate*> gates() {
        return {&prepareGate, &permissionGate, &connectGate,       &disconnectGate,      &resetGate,
                &pinGate,     &restoreGate,    &saveStandaloneGate, &removeStandaloneGate};
    }
};

}  // namespace tovra::test
