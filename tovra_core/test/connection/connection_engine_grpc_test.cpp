/*
 * Runs the connection engine against a real gRPC client and an in-process Xray API server, so
 * calls cross an actual wire instead of a fake. Each test sets the server's replies first, starts
 * the engine, stores a key and connects it to the server's port. The fast poll then carries delays
 * into the key store, while a pinned location goes out as a balancer override. Teardown has to let
 * pending calls return, because their coroutines resume on the test's event loop.
 */
#include "connection/engine_fixture.h"

#include "xray/grpc/grpc_xray_api.h"
#include "xray_api_test_server.h"

namespace tovra::test {
namespace {

class ConnectionEngineWithGrpc : public EngineFixture {
public:
    // Reads config, store, service and log from the base fixture, so a test has to change server
    // replies before the calls that should see them.
    void startOnRealApi() {
        auto config = quietConfig().withPingInterval(10ms);
        engine = std::make_unique<ConnectionEngine>(
            config, store, [] { return SplitTunnelingConfig(); }, service, log,
            std::make_shared<GrpcXrayApi>(std::chrono::milliseconds(1000)), [] {
                // The inner lambda is a coroutine called at once and destroyed right after; it may
                // not capture anything, since its frame would outlive the captures.
                return []() -> QCoro::Task<bool> { co_return true; }();
            });
    }

    void TearDown() override {
        // The engine is null when a test has already reset it, as the deletion test does.
        if (engine) engine->dispose();
        // Let calls still on the wire come back before the engine goes.
        runLoopUntil([&] { return xrayServer.pendingCalls() == 0; }, 1s);
        // The server's count can reach zero before the client side has resumed on this loop, so
        // the loop gets a little longer.
        runLoopFor(20ms);
        EngineFixture::TearDown();
    }

    XrayApiTestServer xrayServer;
};

TEST_F(ConnectionEngineWithGrpc, DelaysReachTheStoreAndThePinOverridesTheBalancer) {
    const auto a = server("a", 1);
    const auto b = server("b", 1);
    xrayServer.setOutbounds({{a.tag(), 80, true}, {b.tag(), 99999999, false}});
    xrayServer.setBalancer("", {a.tag()});
    startOnRealApi();
    const auto key = makeKey("k1", {a, b}, b);
    store.put(key);

    connectUp(key, xrayServer.port());

    ASSERT_TRUE(runLoopUntil([&] {
        const auto stored = store.find("k1");
        // A live outbound's delay is stored halved, 80 becoming 40, while the 99999999 of the dead
        // one is kept as it is.
        return stored->vlessStatics()[0].ping() == 40 && stored->vlessStatics()[1].ping() == 99999999;
    }));
    // Done when the engine has the answer, not when the server has the call.
    ASSERT_TRUE(runLoopUntil([&] { return log.count("Ручная локация: «b»") == 1; }));
    EXPECT_EQ(xrayServer.overrideTarget(), b.tag());
    const auto calls = xrayServer.overrideCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().balancerTag, "auto-leastping");
    EXPECT_EQ(calls.front().target, b.tag());
    EXPECT_EQ(engine->state().status(), VpnConnectionStatus::connected);
    EXPECT_EQ(engine->state().currentLocation(), b);

    // Steady state: polls go on, the override is not repeated.
    auto polls = [&] {
        const auto methods = xrayServer.calledMethods();
        return std::count(methods.begin(), methods.end(),
                          std::string("/xray.core.app.observatory.command.ObservatoryService/GetOutboundStatus"));
    };
    const auto before = polls();
    ASSERT_TRUE(runLoopUntil([&] { return polls() >= before + 3; }));
    // Still the single call made at connect, although at least three more polls have been counted
    // since.
    EXPECT_EQ(xrayServer.overrideCalls().size(), 1u);
}

TEST_F(ConnectionEngineWithGrpc, RefusedOverrideDropsThePin) {
    const auto a = server("a");
    const auto b = server("b");
    // Code 14 is UNAVAILABLE in gRPC, so the override fails while the other calls keep their
    // normal replies.
    xrayServer.setReply(XrayApiTestServer::Method::overrideBalancerTarget,
                        XrayApiTestServer::Reply::failing(14, "balancer busy"));
    startOnRealApi();
    const auto key = makeKey("k1", {a, b}, b);
    store.put(key);

    connectUp(key, xrayServer.port());

    ASSERT_TRUE(runLoopUntil([&] { return !store.find("k1")->currentVlessStatic().has_value(); }));
    EXPECT_EQ(log.count("Ручной выбор локации «b» сброшен на авто: не удалось переключить xray"), 1u);
    EXPECT_FALSE(engine->state().currentLocation().has_value());
}

TEST_F(ConnectionEngineWithGrpc, DeletedWhileAPollIsOnTheWire) {
    const auto a = server("a");
    xrayServer.setOutbounds({{a.tag(), 80, true}});
    // The delay is shorter than the 1000 ms given to GrpcXrayApi and long enough to destroy the
    // engine before the answer.
    xrayServer.setReply(XrayApiTestServer::Method::getOutboundStatus, XrayApiTestServer::Reply::delayed(800ms));
    startOnRealApi();
    const auto key = makeKey("k1", {a});
    store.put(key);
    connectUp(key, xrayServer.port());
    ASSERT_TRUE(runLoopUntil([&] { return xrayServer.pendingCalls() > 0; }));

    engine->dispose();
    engine.reset();
    // The answer comes back to a task whose engine is gone.
    ASSERT_TRUE(runLoopUntil([&] { return xrayServer.pendingCalls() == 0; }));
    runLoopFor(50ms);
    // The late answer carried a delay for "a"; any entry here would mean the orphaned poll still
    // wrote to the store.
    EXPECT_TRUE(store.pingCalls.empty());
}

}  // namespace
}  // namespace tovra::test
