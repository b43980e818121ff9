#pragma once

#include "fakes/call_gate.h"
#include "xray/xray_api.h"
#include "xray/xray_api_error.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tovra::test {

// An XrayApi whose clients answer from the fields below and record every
// call. Each call passes the gate of its method first (hold it to block).
// `delayScript` answers the observatory polls in turn (the last entry
// repeats); `delays` answers when the script is empty.
class FakeXrayApi : public XrayApi, public std::enable_shared_from_this<FakeXrayApi> {
public:
    struct Override {
        int port;
        std::string target;
        bool operator==(const Override&) const = default;
    };

    std::unique_ptr<XrayObservatoryClient> openObservatory(int apiPort) const override {
        return std::make_unique<Observatory>(self(), apiPort);
    }
    std::unique_ptr<XrayRoutingClient> openRouting(int apiPort) const override {
        return std::make_unique<Routing>(self(), apiPort);
    }

    // Targets of successful and failed override calls alike, in call order.
    std::vector<std::string> overrideTargets() const {
        std::vector<std::string> out;
        for (const auto& o : overrides) out.push_back(o.target);
        return out;
    }

    void releaseAll() {
        delaysGate.releaseAll();
        overrideGate.releaseAll();
        targetGate.releaseAll();
    }
    std::size_t waiting() const { return delaysGate.waiting() + overrideGate.waiting() + targetGate.waiting(); }
    // Clients opened and not yet shut down.
    int openClients() const { return opened - shutdowns; }

    std::map<std::string, int> delays;
    std::vector<std::map<std::string, int>> delayScript;
    bool failDelays = false;
    std::optional<std::string> balancerTarget;
    bool failFetchTarget = false;
    bool failOverrides = false;
    std::set<std::string> failingTargets;

    CallGate delaysGate, overrideGate, targetGate;
    std::vector<int> delayPorts;
    std::vector<Override> overrides;
    std::vector<int> targetPorts;
    int opened = 0;
    int shutdowns = 0;

private:
    // Clients share the fake's life: a round still on the pool when its test
    // ends shuts its client down after the fixture is gone.
    std::shared_ptr<FakeXrayApi> self() const {
        return std::const_pointer_cast<FakeXrayApi>(shared_from_this());
    }

    static XrayApiError unavailable(const std::string& what) {
        return XrayApiError(XrayApiError::Kind::status, 14, what + ": connection refused");
    }

    // What both clients share: the open count and the shutdown count.
    template <typename Base>
    class Client : public Base {
    public:
        Client(std::shared_ptr<FakeXrayApi> api, int port) : _api(std::move(api)), _port(port) { ++_api->opened; }
        QCoro::Task<void> shutdown() override {
            ++_api->shutdowns;
            co_return;
        }

    protected:
        std::shared_ptr<FakeXrayApi> _api;
        int _port;
    };

    class Observatory : public Client<XrayObservatoryClient> {
    public:
        using Client::Client;
        QCoro::Task<std::map<std::string, int>> fetchDelays() override {
            auto* api = _api.get();
            api->delayPorts.push_back(_port);
            const std::size_t poll = api->delayPorts.size() - 1;
            co_await api->delaysGate.pass();
            if (api->failDelays) throw unavailable("GetOutboundStatus");
            // Copies: co_return may move from an lvalue it is given.
            std::map<std::string, int> answer =
                api->delayScript.empty() ? api->delays : api->delayScript[std::min(poll, api->delayScript.size() - 1)];
            co_return answer;
        }
    };

    class Routing : public Client<XrayRoutingClient> {
    public:
        using Client::Client;
        QCoro::Task<std::optional<std::string>> fetchTarget() override {
            auto* api = _api.get();
            api->targetPorts.push_back(_port);
            co_await api->targetGate.pass();
            if (api->failFetchTarget) throw unavailable("GetBalancerInfo");
            std::optional<std::string> answer = api->balancerTarget;
            co_return answer;
        }
        QCoro::Task<void> overrideTarget(std::string target) override {
            auto* api = _api.get();
            api->overrides.push_back({_port, target});
            co_await api->overrideGate.pass();
            if (api->failOverrides || api->failingTargets.count(target)) throw unavailable("OverrideBalancerTarget");
            api->balancerTarget = target.empty() ? std::nullopt : std::optional(target);
        }
    };
};

}  // namespace tovra::test
