/*
 * Times how long the Xray and sing-box config builders take on large input: a key of 1000 servers,
 * and split-tunnel lists of 500 apps and 500 sites. Both benchmarks make their input once, ahead
 * of the timed loop, so an iteration covers just the build call, whose unused result DoNotOptimize
 * keeps from being dropped.
 */
#include "config/sing_box_config_builder.h"
#include "config/xray_config_builder.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

tovra::VpnKey keyWithServers(int count) {
    std::vector<tovra::VlessStatic> servers;
    servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        tovra::VlessStatic::Fields f;
        f.address = "srv" + std::to_string(i) + ".example.com";
        f.staticLink = "vless://00000000-0000-4000-8000-000000000000@" + f.address + ":443#" + std::to_string(i);
        f.title = "Server " + std::to_string(i);
        f.port = 443;
        f.uuid = "00000000-0000-4000-8000-000000000000";
        f.publicKey = "WfSzigoZC3FApPUC8d4fh6LkWZPJs0ZH5ArlLcq-x_g";
        f.shortId = "ab";
        f.sni = "www.example.org";
        f.flow = "xtls-rprx-vision";
        // Of 1000 servers, 334 keep the default transport, 333 get xhttp and 333 get WebSocket
        // over TLS, so one build meets all three shapes.
        if (i % 3 == 1) {
            f.type = "xhttp";
            f.xhttpParams = tovra::XhttpParams({.mode = "auto", .path = "/x", .host = std::nullopt});
        } else if (i % 3 == 2) {
            // The public key, short id and flow set above stay filled in for these servers too.
            f.security = "tls";
            f.type = "ws";
            f.wsParams = tovra::WsParams({.path = "/ws", .host = "ws.example.org"});
        }
        // Runs 0 to 3; as 3 and 4 share no factor, every shape meets every priority within 12
        // servers.
        f.autoPriority = i % 4;
        servers.push_back(tovra::VlessStatic(std::move(f)));
    }
    tovra::VpnKey::Fields k;
    k.id = "bench";
    k.title = "bench";
    k.vlessStatics = std::move(servers);
    return tovra::VpnKey(std::move(k));
}

void XrayConfigOf1000Servers(benchmark::State& state) {
    const auto key = keyWithServers(1000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tovra::XrayConfigBuilder::build(13000, 13001, {"00000000-0000-4000-8000-000000000000"}, key,
                                            "http://probe.example/generate_204", {}));
    }
}
BENCHMARK(XrayConfigOf1000Servers)->Unit(benchmark::kMillisecond);

void SingBoxConfigWith500AppsAndSites(benchmark::State& state) {
    tovra::SplitTunnelingConfig::Fields f;
    f.enabled = true;
    f.viaTunnel = false;
    for (int i = 0; i < 500; ++i) {
        f.apps.push_back("Application" + std::to_string(i) + ".exe");
        f.domains.push_back("site" + std::to_string(i) + ".example.com");
    }
    const tovra::SplitTunnelingConfig split(std::move(f));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tovra::SingBoxConfigBuilder::build(
            R"(C:\runtime\sing-box.log)", 13002, split, 13001, {"00000000-0000-4000-8000-000000000000"}, "secret"));
    }
}
BENCHMARK(SingBoxConfigWith500AppsAndSites)->Unit(benchmark::kMillisecond);

}  // namespace
