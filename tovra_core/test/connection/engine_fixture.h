#pragma once

#include "async/start_detached.h"
#include "connection/connection_engine.h"
#include "fakes/call_gate.h"
#include "fakes/fake_vpn_service.h"
#include "fakes/fake_xray_api.h"
#include "fakes/in_memory_key_store.h"
#include "fakes/recording_core_logger.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tovra::test {

using namespace std::chrono_literals;

// Unpadded base64url of 32 bytes, as REALITY keys are written.
inline const std::string kRealityKey = "HQNqUIzpSollmEn03PvViK9tYk3zz1MkgRwJtrKOpW8";

// The outcome of a task started with `launch`, filled in when it ends.
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::string error;
};

template <typename T>
QCoro::Task<void> settleInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (const std::exception& e) {
        out->error = e.what();
    }
    out->done = true;
}

inline QCoro::Task<void> settleInto(QCoro::Task<void> task, std::shared_ptr<Outcome<bool>> out) {
    try {
        co_await std::move(task);
        out->value.emplace(true);
    } catch (const std::exception& e) {
        out->error = e.what();
    }
    out->done = true;
}

// Starts a task without waiting, for tests that interleave several.
template <typename T>
auto launch(QCoro::Task<T> task) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto out = std::make_shared<Outcome<Value>>();
    startDetached(settleInto(std::move(task), out), "test task");
    return out;
}

// A server named `name` whose tag differs from every other name's; a REALITY
// server that Xray takes.
inline VlessStatic server(const std::string& name, std::optional<std::int64_t> priority = std::nullopt,
                          std::optional<std::int64_t> ping = std::nullopt) {
    VlessStatic::Fields f;
    f.staticLink = "vless://user@" + name + ".example:443?security=reality&pbk=" + kRealityKey + "#" + name;
    f.title = name;
    f.address = name + ".example";
    f.port = 443;
    f.uuid = "user";
    f.publicKey = kRealityKey;
    f.autoPriority = priority;
    f.ping = ping;
    return VlessStatic(std::move(f));
}

// What the link parser makes of "security=none": REALITY without a key, which
// Xray refuses, so the server never reaches the tunnel's configuration.
inline VlessStatic unusableServer(const std::string& name, std::optional<std::int64_t> priority = std::nullopt,
                                  std::optional<std::int64_t> ping = std::nullopt) {
    auto s = server(name, priority, ping);
    return s.withStaticLink("vless://user@" + name + ".example:443?security=none#" + name).withPublicKey(std::nullopt);
}

inline VpnKey makeKey(const std::string& id, std::vector<VlessStatic> servers,
                      std::optional<VlessStatic> pin = std::nullopt) {
    VpnKey::Fields f;
    f.id = id;
    f.title = "Key " + id;
    f.vlessStatics = std::move(servers);
    f.currentVlessStatic = std::move(pin);
    return VpnKey(std::move(f));
}

// An engine over the fakes, with a probe the test controls. The default
// periods keep the check and the delay poll quiet; tests that need ticks
// pass short ones.
class EngineFixture : public ::testing::Test {
public:
    static ConnectionEngineConfig quietConfig() {
        ConnectionEngineConfig::Fields f;
        f.connectionCheckInterval = 1h;
        f.pingInterval = 1h;
        f.reapplyDelay = 20ms;
        f.probeUrl = "http://127.0.0.1:9/generate_204";
        return ConnectionEngineConfig(f);
    }

    void SetUp() override {
        setDetachedErrorSink([this](std::string_view what, std::string_view error) {
            detachedErrors.push_back(std::string(what) + ": " + std::string(error));
        });
    }

    void TearDown() override {
        if (engine) engine->dispose();
        // Let every held call end, so no engine task is left suspended.
        for (int round = 0; round < 5; ++round) {
            service.releaseAll();
            store.updates.releaseAll();
            xray->releaseAll();
            probeGate.releaseAll();
            runLoopFor(2ms);
        }
        engine.reset();
        setDetachedErrorSink({});
    }

    void start(ConnectionEngineConfig config = quietConfig()) {
        engine = std::make_unique<ConnectionEngine>(
            std::move(config), store,
            [this] {
                ++splitBuilds;
                if (splitThrows) throw std::runtime_error("split rules unreadable");
                return split;
            },
            service, log, xray, [this] { return probeOnce(); }, clock);
        QObject::connect(engine.get(), &ConnectionEngine::stateChanged,
                         [this](const VpnConnectionState& s) { published.push_back(s); });
    }

    QCoro::Task<bool> probeOnce() {
        ++probes;
        co_await probeGate.pass();
        if (probeThrows) throw std::runtime_error("probe request failed");
        co_return probeAnswer;
    }

    // Connects `key` and lets the service report the tunnel up on `port`.
    void connectUp(const VpnKey& key, std::optional<int> port = 4100,
                   std::optional<VlessStatic> location = std::nullopt) {
        service.connectScript = {FakeVpnService::event("CONNECTING"), FakeVpnService::event("CONNECTED", port)};
        runTask(engine->connect(key, std::move(location)));
        ASSERT_TRUE(runLoopUntil([&] { return engine->state().status() == VpnConnectionStatus::connected; }));
        service.connectScript.clear();
        runLoopFor(1ms);
    }

    // Runs the loop until `n` observatory polls were made in all.
    bool pollsReach(std::size_t n) {
        return runLoopUntil([&] { return xray->delayPorts.size() >= n && xray->waiting() == 0; });
    }

    std::vector<VpnConnectionStatus> statuses() const {
        std::vector<VpnConnectionStatus> out;
        for (const auto& s : published) out.push_back(s.status());
        return out;
    }

    FakeVpnService service;
    InMemoryKeyStore store;
    RecordingCoreLogger log;
    std::shared_ptr<FakeXrayApi> xray = std::make_shared<FakeXrayApi>();
    SplitTunnelingConfig split;
    int splitBuilds = 0;
    bool splitThrows = false;
    CallGate probeGate;
    bool probeAnswer = true;
    bool probeThrows = false;
    int probes = 0;
    // The engine's clock; the real one when empty.
    std::shared_ptr<AppClock> clock;
    std::unique_ptr<ConnectionEngine> engine;
    std::vector<VpnConnectionState> published;
    std::vector<std::string> detachedErrors;
};

}  // namespace tovra::test
