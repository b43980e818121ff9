// Hot paths of the key model at 10,000 servers, each beside nlohmann's own
// parse or dump of a JSON document of the same size (goal: within 3x and
// under 100 ms).
#include "entities/vpn_key.h"
#include "parser/vless_parser.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
// The generated bodies and the server-count checks both use this number, so they stay in step when
// it changes.
constexpr int kServers = 10000;

// Depends on the index alone, so every run gets the same links. Link 100 has the UUID group
// 10000100, the host node100, sid 3ab (100 % 97 = 3) and priority 1 (100 % 3).
std::string link(int i) {
    return "vless://" + std::to_string(10000000 + i) + "-2222-3333-4444-555555555555@node" + std::to_string(i) +
           ".example.com:443?type=tcp&security=reality&pbk=Sx3Yqp0hE2vTq6kLmNoPQrStUvWxYz0123456789abcde&sid=" +
           std::to_string(i % 97) + "ab&sni=www.example.org&fp=chrome&flow=xtls-rprx-vision&x-tovra-prio=" +
           std::to_string(i % 3) + "&x-tovra-block=eu#%D0%93%D0%B5%D1%80%D0%BC%D0%B0%D0%BD%D0%B8%D1%8F%20" +
           std::to_string(i);
}

const std::string& plainBody() {
    static const std::string body = [] {
        std::string b;
        for (int i = 0; i < kServers; ++i) b += link(i) + "\r\n";
        return b;
    }();
    return body;
}

// Encodes the whole plain body at once, so both parse benchmarks must yield the same 10,000
// servers.
const std::string& base64Body() {
    static const std::string body = QByteArray::fromStdString(plainBody()).toBase64().toStdString();
    return body;
}

// A JSON array of the links: about the size of the plain body.
const std::string& sameSizeJsonOfBody() {
    // Quotes, commas and brackets take the place of the line ends: 30,001 bytes against 20,000, so
    // the array is only 10,001 bytes longer than the plain body.
    static const std::string text = [] {
        Json a = Json::array();
        for (int i = 0; i < kServers; ++i) a.push_back(link(i));
        return a.dump();
    }();
    return text;
}

const tovra::VpnKey& key() {
    // Designated initializers must follow the order in which Fields declares its members, so a new
    // one goes in at its declared place.
    static const tovra::VpnKey k = tovra::VpnKey(tovra::VpnKey::Fields{
        .id = "2f1d7c9e-0000-4000-8000-000000000001",
        .title = "Subscription",
        .subscriptionLink = "https://s.example/sub/token",
        .vlessStatics = tovra::VlessParser::parseSubscription(plainBody()),
        .addedAt = tovra::DateTime::fromMicrosecondsSinceEpoch(1714557600123456, false),
        .updatedAt = tovra::DateTime::fromMicrosecondsSinceEpoch(1714557600000000, false)});
    return k;
}

// The key benchmarks and both of their baselines work on this one text or its size, which keeps
// their byte rates comparable.
const std::string& keyText() {
    static const std::string text = key().toJson().dump();
    return text;
}

void ParseSubscriptionPlain(benchmark::State& state) {
    for (auto _ : state) {
        auto servers = tovra::VlessParser::parseSubscription(plainBody());
        // Lost links would make the parser look faster, so a wrong count marks the run as failed.
        if (servers.size() != kServers) state.SkipWithError("wrong server count");
        benchmark::DoNotOptimize(servers);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plainBody().size()));
}

void ParseSubscriptionBase64(benchmark::State& state) {
    for (auto _ : state) {
        auto servers = tovra::VlessParser::parseSubscription(base64Body());
        if (servers.size() != kServers) state.SkipWithError("wrong server count");
        benchmark::DoNotOptimize(servers);
    }
    // Counts encoded bytes, about a third more than the plain body, so compare times with the
    // plain benchmark, not byte rates.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * base64Body().size()));
}

void NlohmannParseBodySizedDocument(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(sameSizeJsonOfBody()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sameSizeJsonOfBody().size()));
}

// Times both steps, building the JSON tree from the key and dumping it to text.
void KeyWriteJson(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(key().toJson().dump());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * keyText().size()));
}

void NlohmannDumpKeySizedDocument(benchmark::State& state) {
    // Parsed ahead of the loop, so the baseline times the dump alone; building the tree counts
    // only against KeyWriteJson.
    const Json document = Json::parse(keyText());
    for (auto _ : state) benchmark::DoNotOptimize(document.dump());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * keyText().size()));
}

void KeyReadJson(benchmark::State& state) {
    for (auto _ : state) {
        // The JSON parse is timed here as it is in the baseline below, so the gap between the two
        // is mostly the cost of fromJson.
        auto k = tovra::VpnKey::fromJson(Json::parse(keyText()));
        if (k.vlessStatics().size() != kServers) state.SkipWithError("wrong server count");
        benchmark::DoNotOptimize(k);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * keyText().size()));
}

void NlohmannParseKeySizedDocument(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(keyText()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * keyText().size()));
}

// Registration order sets the order of the printed results: each baseline comes right after the
// benchmarks it is compared with.
BENCHMARK(ParseSubscriptionPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseSubscriptionBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParseBodySizedDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyWriteJson)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDumpKeySizedDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyReadJson)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParseKeySizedDocument)->Unit(benchmark::kMillisecond);

}  // namespace
