#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::test {

// An in-process gRPC server on 127.0.0.1 that plays the observatory and
// routing services of Xray's API. It answers from a script, records what it
// was asked, and can answer late, never, or with an error. Safe to use from
// the test thread while gRPC serves calls on its own threads.
class XrayApiTestServer {
public:
    enum class Method { getOutboundStatus, getBalancerInfo, overrideBalancerTarget };

    // How a method answers. `errorCode` is a numeric grpc::StatusCode; 0 answers normally.
    struct Reply {
        std::chrono::milliseconds delay{0};
        bool never = false;  // accept the call and never answer it
        int errorCode = 0;
        std::string errorMessage;

        static Reply delayed(std::chrono::milliseconds by) { return {by, false, 0, {}}; }
        static Reply silent() { return {{}, true, 0, {}}; }
        static Reply failing(int code, std::string message) { return {{}, false, code, std::move(message)}; }
    };

    struct Outbound {
        std::string tag;
        std::int64_t delay = 0;
        bool alive = true;
    };

    struct OverrideCall {
        std::string balancerTag;
        std::string target;
    };

    // Listens on 127.0.0.1:port; 0 picks a free port. Throws std::runtime_error
    // when it cannot listen.
    explicit XrayApiTestServer(int port = 0);
    // Answers every call still held back with CANCELLED, then stops.
    ~XrayApiTestServer();
    XrayApiTestServer(const XrayApiTestServer&) = delete;
    XrayApiTestServer& operator=(const XrayApiTestServer&) = delete;

    int port() const;

    // What GetOutboundStatus reports, in order (duplicate tags allowed).
    void setOutbounds(std::vector<Outbound> outbounds);
    // The balancer "auto-leastping": its override target and principle targets.
    // OverrideBalancerTarget replaces the override target as Xray does.
    void setBalancer(std::string overrideTarget, std::vector<std::string> principleTargets);
    void setReply(Method method, Reply reply);

    // Full method paths as they arrived, e.g. "/pkg.Service/Method", in order.
    std::vector<std::string> calledMethods() const;
    std::vector<OverrideCall> overrideCalls() const;
    // The "tag" of every GetBalancerInfo request, in order.
    std::vector<std::string> balancerInfoTags() const;
    std::optional<std::string> overrideTarget() const;
    // Calls accepted and not yet answered (held back by a delay or `never`).
    int pendingCalls() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace tovra::test
