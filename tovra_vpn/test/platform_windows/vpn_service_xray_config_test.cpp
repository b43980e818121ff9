/*
 * Checks the Xray configuration that the Windows VPN service writes while connecting. A test picks
 * settings and a key, connectWith connects and waits for the CONNECTED status, and only then is
 * the file read back from the runtime folder. The tests follow the probe URL into the observatory
 * section and see how refused servers affect outbounds, balancer and log.
 */
#include "vpn_service_fixture.h"

#include "entities/connection_engine_config.h"

namespace tovra::test {
namespace {

class VpnServiceXrayConfigTest : public VpnServiceFixture {
protected:
    // A file that cannot be opened gives null, and broken JSON gives a discarded value instead of
    // an exception.
    nlohmann::json xrayConfig() const {
        QFile file(QString::fromStdString(runtimeFile("xrayconfig.json")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    }

    void connectWith(VpnServiceWindows& vpn, const VpnKey& key) {
        runTask(vpn.connect(ConnectMode::vpn, key, SplitTunnelingConfig::disabled()), std::chrono::seconds(20));
        ASSERT_TRUE(runLoopUntil([&] { return hasStatus("CONNECTED"); }));
    }
};

TEST_F(VpnServiceXrayConfigTest, ObservatoryAsksTheProbeUrlOfTheEngineConfiguration) {
    // Unless told otherwise, the service and the engine use one value.
    EXPECT_EQ(VpnServiceWindowsSettings().probeUrl, ConnectionEngineConfig().probeUrl());

    ConnectionEngineConfig::Fields engine;
    engine.probeUrl = "http://127.0.0.1:9/generate_204";
    auto settings = fastSettings();
    settings.probeUrl = ConnectionEngineConfig(engine).probeUrl();
    connectWith(service(settings), testKey());
    EXPECT_EQ(xrayConfig()["observatory"]["probeURL"], "http://127.0.0.1:9/generate_204");
}

TEST_F(VpnServiceXrayConfigTest, ServerThatXrayRefusesIsLeftOutWithOneWarning) {
    const VlessStatic good = testServer("a");
    // A link without "pbk": REALITY without a public key.
    const VlessStatic refused = testServer("b").withPublicKey(std::nullopt);
    VpnKey::Fields f;
    f.id = "key-1";
    f.title = "Test";
    // The refused server stands on both sides of the good one: position must not matter, and two
    // copies must still give one warning.
    f.vlessStatics = {refused, good, refused};
    connectWith(service(listeningSettings()), VpnKey(f));

    const auto config = xrayConfig();
    ASSERT_TRUE(config.contains("outbounds")) << config.dump();
    EXPECT_EQ(config["outbounds"].size(), 2u);
    EXPECT_EQ(config["outbounds"][0]["tag"], good.tag());
    EXPECT_EQ(config["routing"]["balancers"][0]["selector"], nlohmann::json::array({good.tag()}));

    EXPECT_EQ(logCount("WARN"), 1) << logText();
    EXPECT_TRUE(logHas("WARN", "server " + refused.tag() + " left out of the Xray configuration: "
                                   "REALITY public key is not base64url of 32 bytes"))
        << logText();
    const std::string log = logText();
    // The log may name the server by its tag, but not by its link or user id, which grant access.
    EXPECT_EQ(log.find(refused.staticLink()), std::string::npos);
    EXPECT_EQ(log.find(refused.uuid()), std::string::npos);
}

}  // namespace
}  // namespace tovra::test
