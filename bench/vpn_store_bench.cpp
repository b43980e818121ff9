// Outside input to the key-value store: a 50 MB run of "[" (refused at the
// depth limit, so it should cost about nothing), and opening a store file of
// 160,000 entries beside nlohmann's own parse of the same file (goal: the
// same order of time; the ordered object type alone is quadratic there).
#include "tovra_vpn/data/datasources/local/preferences_store.h"
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

void BM_StoreRefusesA50MbRunOfBrackets(benchmark::State& state) {
    const std::string text(50u * 1000 * 1000, '[');
    for (auto _ : state) {
        const Json parsed = tovra::parseBoundedJson(text);
        if (!parsed.is_discarded()) state.SkipWithError("accepted");
    }
}
BENCHMARK(BM_StoreRefusesA50MbRunOfBrackets)->Unit(benchmark::kMillisecond);

// For scale: the library's parse with a depth callback reads to the end.
void BM_LibraryCallbackParseOfTheSameRun(benchmark::State& state) {
    const std::string text(50u * 1000 * 1000, '[');
    for (auto _ : state) {
        const Json parsed = Json::parse(
            text, [](int depth, Json::parse_event_t, Json&) { return depth <= tovra::kMaxStoredJsonDepth; }, false);
        benchmark::DoNotOptimize(parsed.is_discarded());
    }
}
BENCHMARK(BM_LibraryCallbackParseOfTheSameRun)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string manyEntries(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i) text += ",";
        text += "\"" + std::string(tovra::PreferencesStore::kKeyPrefix) + "entry-" + std::to_string(i) + "\":\"value-" +
                std::to_string(i) + "\"";
    }
    return text + "}";
}

void BM_StoreOpensEntries(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/" + QString::fromUtf8(tovra::PreferencesStore::kFileName.data());
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const std::string text = manyEntries(static_cast<int>(state.range(0)));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    for (auto _ : state) {
        auto store = tovra::PreferencesStore::open(path);
        benchmark::DoNotOptimize(store->get("entry-0"));
    }
}
BENCHMARK(BM_StoreOpensEntries)->Arg(10000)->Arg(160000)->Unit(benchmark::kMillisecond);

// The library's unordered parse of the same text, for scale.
void BM_UnorderedParseOfTheSameEntries(benchmark::State& state) {
    const std::string text = manyEntries(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_UnorderedParseOfTheSameEntries)->Arg(10000)->Arg(160000)->Unit(benchmark::kMillisecond);

// For scale: the library's ordered parse, which searches each object it grows.
void BM_LibraryOrderedParseOfTheSameEntries(benchmark::State& state) {
    const std::string text = manyEntries(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
}
BENCHMARK(BM_LibraryOrderedParseOfTheSameEntries)->Arg(10000)->Arg(160000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
