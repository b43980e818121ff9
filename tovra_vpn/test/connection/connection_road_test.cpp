// The whole connection road without a window: a subscription downloaded from
// the stand-in backend over TLS, stored, connected through the real engine
// and VpnServiceWindows with the stand-ins of the tunnel programs, a location
// pin stored, a reissued key replaced by its successor, and a disconnect.
#include "road_fixture.h"

#include "backend_test_support.h"
#include "standin_process.h"
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <fstream>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// A REALITY server of the stand-in backend's subscriptions; `query` adds items.
std::string serverLink(const std::string& name, const std::string& query = "") {
    return "vless://0b0b0b0b-1111-2222-3333-444455556666@" + name +
           ".example:443?type=tcp&security=reality&pbk=PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs&sid=ab&sni=" + name +
           ".example&fp=chrome" + query + "#" + name;
}

Json subscription(const std::vector<std::string>& links) {
    std::string body;
    for (const auto& link : links) body += link + "\n";
    return {{"status", 200}, {"body", body}};
}

class ConnectionRoadTest : public RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        _backend = std::make_unique<StandinProcess>();
        _backendScope = std::make_unique<BackendConfigScope>(_backend->config());
    }
    void TearDown() override {
        releaseContainer();
        _backendScope.reset();
        _backend.reset();
        VpnServiceFixture::TearDown();
    }
    void adjust(ConnectionEngineConfig::Fields& engine, ConnectionNotifier::Options& options) override {
        engine.pingInterval = 200ms;
        engine.reapplyDelay = 20ms;
        options.now = [this] {
            return DateTime::fromMicrosecondsSinceEpoch(DateTime::now().microsecondsSinceEpoch() + _ahead.count() * 1000);
        };
    }

    VpnKeysNotifier& keys() { return container().notifier(vpnKeysProvider); }
    VpnKeysState keysState() { return container().read(vpnKeysProvider); }

    // The stored key objects as the next process reads them.
    std::vector<nlohmann::ordered_json> storedKeys() {
        StorageDataSourceImpl fresh(QString::fromStdString(path("store")));
        return runTask(fresh.getJsonList("vpn-keys-new")).value_or(std::vector<nlohmann::ordered_json>{});
    }

    std::unique_ptr<StandinProcess> _backend;
    std::unique_ptr<BackendConfigScope> _backendScope;
    // How far the staleness clock runs ahead of the real one.
    std::chrono::milliseconds _ahead{0};
};

TEST_F(ConnectionRoadTest, SubscriptionConnectsKeepsItsPinAndGivesWayToItsSuccessor) {
    _backend->script(Json::array({
        {{"method", "GET"}, {"path", "/sub/first"}, {"answers", Json::array({subscription({serverLink("a"), serverLink("b")})})}},
        {{"method", "GET"}, {"path", "/sub/second"}, {"answers", Json::array({subscription({serverLink("c"), serverLink("d")})})}},
    }));

    // Added from the backend over TLS, as an account key.
    ASSERT_TRUE(runTask(keys().addKey(_backend->origin() + "/sub/first", std::nullopt, "main"), 20s));
    const VpnKey key = keysState().keys.at(0);
    ASSERT_EQ(key.vlessStatics().size(), 2u);
    const VlessStatic a = key.vlessStatics()[0], b = key.vlessStatics()[1];
    setEnv("TOVRA_XRAY_DELAYS", a.tag() + "=80," + b.tag() + "=120");

    runTask(holder().connect(key), 30s);
    ASSERT_TRUE(runLoopUntil([&] { return connected(); }, 20s));
    EXPECT_EQ(holder().state().apiPort(), _service->apiPort());
    EXPECT_EQ(holder().state().currentKey()->id(), key.id());

    // The user's pin steers Xray's balancer and reaches the store.
    EXPECT_EQ(runTask(holder().changeLocation(b), 20s), LocationChange::applied);
    ASSERT_TRUE(runLoopUntil([&] {
        const auto overrides = records("xray", "override");
        return !overrides.empty() && overrides.back()["target"] == b.tag();
    }, 10s));
    ASSERT_TRUE(runLoopUntil([&] {
        const auto stored = storedKeys();
        return stored.size() == 1 && stored[0]["currentVlessStatic"].is_object() &&
               stored[0]["currentVlessStatic"]["staticLink"] == b.staticLink();
    }, 10s));
    // Delays measured by the stand-in reach the key list.
    EXPECT_TRUE(runLoopUntil([&] {
        const auto stored = keysState().keyById(key.id());
        return stored && keys().pings(key.id()).appliedTo(*stored).vlessStatics()[0].ping() == 40;
    }, 10s));

    runTask(holder().disconnect(), 20s);
    ASSERT_TRUE(runLoopUntil([&] { return holder().state().status() == VpnConnectionStatus::disconnected; }));

    // The subscription now announces a reissue; the signed-in account has the successor.
    runTask(_storage->setString("tv-token", std::string(kTokenMark) + "1"));
    _backend->script(Json::array({
        {{"method", "GET"}, {"path", "/sub/first"},
         {"answers", Json::array({subscription({serverLink("a", "&x-tovra-reissue=1"), serverLink("b")})})}},
        {{"method", "GET"}, {"path", "/sub/second"}, {"answers", Json::array({subscription({serverLink("c"), serverLink("d")})})}},
        {{"method", "POST"}, {"path", "/api/tv/keys"},
         {"answers", Json::array({answer(200, {{"keys", Json::array({{{"key", _backend->origin() + "/sub/second"},
                                                                         {"key_type", "main"}}})}})})}},
    }));
    _ahead = 2h;  // the key is stale: the connect downloads it again first
    runTask(holder().connect(keysState().keyById(key.id()).value()), 40s);
    ASSERT_TRUE(runLoopUntil([&] { return connected(); }, 20s));
    const auto current = holder().state().currentKey();
    ASSERT_TRUE(current.has_value());
    EXPECT_NE(current->id(), key.id());
    EXPECT_EQ(current->subscriptionLink(), _backend->origin() + "/sub/second");
    EXPECT_FALSE(holder().lastPrepareFailure());
    EXPECT_FALSE(keysState().keyById(key.id()).has_value());
    EXPECT_TRUE(keysState().keyById(current->id()).has_value());

    runTask(holder().disconnect(), 20s);
    EXPECT_TRUE(runLoopUntil([&] { return holder().state().status() == VpnConnectionStatus::disconnected; }));
    EXPECT_TRUE(runLoopUntil([&] { return allGone() && standinChildren().empty(); }));
}

// What scripts/run connects with: the key the stand-in backend's account
// hands out, signed in with its token and nothing scripted. Its server must
// reach Xray's configuration, or the tunnel carries nothing.
TEST_F(ConnectionRoadTest, TheStandinAccountKeyConnectsThroughItsServer) {
    const TvKeysResult fetched = runTask(fetchTvKeysFromApi("standin-account-token", "en"), 20s);
    ASSERT_TRUE(fetched.first.has_value());
    ASSERT_EQ(fetched.first->size(), 1u);
    ASSERT_TRUE(
        runTask(keys().addKey(fetched.first->at(0).link, fetched.first->at(0).title, fetched.first->at(0).type), 20s));
    const VpnKey key = keysState().keys.at(0);
    ASSERT_EQ(key.vlessStatics().size(), 1u);
    const VlessStatic server = key.vlessStatics()[0];

    runTask(holder().connect(key), 30s);
    ASSERT_TRUE(runLoopUntil([&] { return connected(); }, 20s));
    std::ifstream file(runtimeFile("xrayconfig.json"));
    const auto config = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(config.is_object());
    std::vector<std::string> servers;
    for (const auto& outbound : config.value("outbounds", nlohmann::json::array()))
        if (outbound.value("protocol", "") == "vless")
            servers.push_back(outbound.value(nlohmann::json::json_pointer("/settings/vnext/0/address"), ""));
    EXPECT_EQ(servers, std::vector<std::string>({server.address()}));

    runTask(holder().disconnect(), 20s);
    EXPECT_TRUE(runLoopUntil([&] { return allGone() && standinChildren().empty(); }));
}

}  // namespace
}  // namespace tovra::test
