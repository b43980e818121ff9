// The client from a cold process start: the time until the root view has
// painted its first frame (goal 200 ms); the resident memory of the idle
// client 10 s after start-up with no key, one small key and one key of
// 10,000 servers, beside the floor (a bare Qt program with one window and
// one label in the pixel font, measured in the same run; goal: at most 1.6
// times the floor); and the longest hold of the loop while the first load of
// a large store (300 keys of 60 servers) runs (goal: under 16 ms, the
// window painted before the keys arrive). Each run starts the real client
// (the local-run build, offscreen) in a fresh home beside the stand-in
// backend, so nothing leaves loopback.
#include "bench_support.h"
#include "support/run_task.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/local/readers/stored_value_readers.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/testing/backend_standin/standin_account.h"
#include "parser/vless_parser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Backend {
    QProcess process;
    int port = 0;
    QString ca;
};

Backend& backend() {
    static Backend* running = [] {
        auto* b = new Backend;
        b->process.start(TOVRA_BACKEND_STANDIN_EXE, {"--exit-with-parent"});
        if (b->process.waitForReadyRead(20000)) {
            const auto ready = QJsonDocument::fromJson(b->process.readLine()).object();
            b->port = ready.value("port").toInt();
            b->ca = ready.value("ca").toString();
        }
        return b;
    }();
    return *running;
}

QProcessEnvironment clientEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    // A runtime folder of its own: the single-instance channel lives there,
    // so no other client of this user takes the start over.
    const QString runtime = home + "/runtime";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TOVRA_LOCAL_BACKEND_PORT", QString::number(backend().port));
    env.insert("TOVRA_LOCAL_BACKEND_CA", backend().ca);
    env.insert("TOVRA_REPORT_FIRST_FRAME", "1");
    return env;
}

// The client started: this build's, or another build's local-run client
// named by TOVRA_BENCH_CLIENT (to compare two builds in one run).
QString clientExe() {
    const QString other = qEnvironmentVariable("TOVRA_BENCH_CLIENT");
    return other.isEmpty() ? QStringLiteral(TOVRA_CLIENT_LOCAL_EXE) : other;
}

// The client's data folder (its store and app.log) under `home`.
QString clientDataDir(const QString& home) { return home + "/data/" + QFileInfo(clientExe()).fileName(); }

// One key with one REALITY server on loopback (the stand-in account's),
// added by the client's own keys repository to the store of the client
// started with `home`, then read back by a fresh one as the client reads it
// at start: true when that finds exactly this key.
bool storeOneKey(const QString& home) {
    using namespace std::chrono_literals;
    const QString dir = clientDataDir(home);
    if (!QDir().mkpath(dir)) return false;
    const auto api = std::make_shared<tovra::ApiClient>(tovra::BackendConfig{});
    try {
        {
            tovra::VpnKeysRepositoryImpl repository(std::make_shared<tovra::StorageDataSourceImpl>(dir), api);
            if (!tovra::test::runTask(repository.addKey(tovra::standin::kAccountKeyLink), 20s).first) return false;
        }
        tovra::VpnKeysRepositoryImpl fresh(std::make_shared<tovra::StorageDataSourceImpl>(dir), api);
        const std::vector<tovra::VpnKey> keys = tovra::test::runTask(fresh.getKeys(), 20s);
        return keys.size() == 1 && keys[0].vlessStatics().size() == 1;
    } catch (const std::exception&) {
        return false;
    }
}

// `count` REALITY servers on private addresses, as a subscription lists them.
std::string serverLinks(int count, int keyNumber) {
    std::string body;
    for (int n = 0; n < count; ++n) {
        const int host = keyNumber * 1000 + n;
        body += tovra::bench::realityServerLink(100000000000LL + host, host, n);
    }
    return body;
}

// `keys` keys of `servers` servers each, written to the client's store as
// its keys repository writes them, then read back by a fresh repository:
// true when that finds them all.
bool storeKeys(const QString& home, int keys, int servers) {
    using namespace std::chrono_literals;
    const QString dir = clientDataDir(home);
    if (!QDir().mkpath(dir)) return false;
    std::vector<nlohmann::ordered_json> objects;
    for (int k = 0; k < keys; ++k) {
        tovra::VpnKey::Fields fields;
        fields.id = "00000000-0000-4000-9000-" + std::to_string(100000000000LL + k);
        fields.title = "Key " + std::to_string(k);
        fields.vlessStatics = tovra::VlessParser::parseSubscription(serverLinks(servers, k));
        fields.addedAt = tovra::DateTime::now();
        fields.updatedAt = fields.addedAt;
        objects.push_back(tovra::VpnKey(std::move(fields)).toJson());
    }
    const std::string text = tovra::stored_value_readers::compact(nlohmann::ordered_json(std::move(objects)));
    try {
        {
            auto storage = std::make_shared<tovra::StorageDataSourceImpl>(dir);
            tovra::test::runTask(storage->setString(tovra::VpnKeysRepositoryImpl::kKeysKey, text), 60s);
        }
        tovra::VpnKeysRepositoryImpl fresh(std::make_shared<tovra::StorageDataSourceImpl>(dir),
                                           std::make_shared<tovra::ApiClient>(tovra::BackendConfig{}));
        const std::vector<tovra::VpnKey> read = tovra::test::runTask(fresh.getKeys(), 60s);
        return int(read.size()) == keys && !read.empty() && int(read.back().vlessStatics().size()) == servers;
    } catch (const std::exception&) {
        return false;
    }
}

// How many times slower than usual the clients run: TOVRA_BENCH_TIME_SCALE,
// else 1. scripts/order_start_code runs them under a profiler.
int timeScale() { return std::max(1, qEnvironmentVariableIntValue("TOVRA_BENCH_TIME_SCALE")); }

// Milliseconds from starting the process to its first frame, or none.
std::optional<double> startUntilFirstFrame(QProcess& client, const QString& home,
                                           const QString& program = clientExe()) {
    client.setProcessEnvironment(clientEnvironment(home));
    QElapsedTimer timer;
    timer.start();
    client.start(program, {});
    if (!client.waitForStarted(10000)) return std::nullopt;
    while (timer.elapsed() < 20000 * timeScale()) {
        if (client.canReadLine() || client.waitForReadyRead(100)) {
            while (client.canReadLine()) {
                if (client.readLine().trimmed() == "first-frame") return timer.nsecsElapsed() / 1e6;
            }
        }
        if (client.state() == QProcess::NotRunning) return std::nullopt;
    }
    return std::nullopt;
}

void stop(QProcess& client) {
    client.kill();
    client.waitForFinished(5000);
}

qint64 residentKilobytes(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void BM_ColdStartToFirstFrame(benchmark::State& state) {
    if (backend().port == 0) {
        state.SkipWithError("the stand-in backend did not start");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess client;
        const auto elapsed = startUntilFirstFrame(client, home.path());
        stop(client);
        if (!elapsed) {
            state.SkipWithError("the client painted no frame");
            return;
        }
        state.SetIterationTime(*elapsed / 1000.0);
    }
    state.counters["goal_ms"] = 200;
}
BENCHMARK(BM_ColdStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Resident memory of a program 10 s after its first frame (times the time
// scale), or none.
std::optional<double> idleMegabytes(const QString& home, const QString& program) {
    QProcess process;
    if (!startUntilFirstFrame(process, home, program)) {
        stop(process);
        return std::nullopt;
    }
    QThread::sleep(10 * timeScale());
    const qint64 kilobytes = residentKilobytes(process.processId());
    stop(process);
    if (kilobytes <= 0) return std::nullopt;
    return kilobytes / 1024.0;
}

// The floor, measured once per run.
std::optional<double> floorMegabytes() {
    static const std::optional<double> measured = [] {
        QTemporaryDir home;
        return idleMegabytes(home.path(), TOVRA_STARTUP_FLOOR_EXE);
    }();
    return measured;
}

constexpr double kGoalRatio = 1.6;

void BM_FloorIdleResidentMemoryAfter10s(benchmark::State& state) {
    std::optional<double> floor;
    for (auto _ : state) floor = floorMegabytes();
    if (!floor) {
        state.SkipWithError("the floor program did not start");
        return;
    }
    state.counters["rss_mb"] = *floor;
}
BENCHMARK(BM_FloorIdleResidentMemoryAfter10s)->Unit(benchmark::kSecond)->Iterations(1);

// What the client's store holds: 0 no key, 1 one small key, 2 one key of
// 10,000 servers.
void BM_IdleResidentMemoryAfter10s(benchmark::State& state) {
    if (backend().port == 0) {
        state.SkipWithError("the stand-in backend did not start");
        return;
    }
    const std::optional<double> floor = floorMegabytes();
    if (!floor) {
        state.SkipWithError("the floor program did not start");
        return;
    }
    double megabytes = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        const bool stored = state.range(0) == 0   ? QDir().mkpath(clientDataDir(home.path()))
                            : state.range(0) == 1 ? storeOneKey(home.path())
                                                  : storeKeys(home.path(), 1, 10000);
        if (!stored) {
            state.SkipWithError("the stored keys do not read back");
            return;
        }
        const auto measured = idleMegabytes(home.path(), clientExe());
        if (!measured) {
            state.SkipWithError("the client did not start");
            return;
        }
        // Its log beside the store: the client reads that store.
        if (!QFile::exists(clientDataDir(home.path()) + "/app.log")) {
            state.SkipWithError("the client keeps its data elsewhere than the stored keys");
            return;
        }
        megabytes = *measured;
    }
    state.counters["rss_mb"] = megabytes;
    state.counters["floor_mb"] = *floor;
    state.counters["ratio"] = megabytes / *floor;
    state.counters["goal_ratio"] = kGoalRatio;
    state.counters["goal_mb"] = kGoalRatio * *floor;
}
BENCHMARK(BM_IdleResidentMemoryAfter10s)
    ->ArgName("keys_0none_1small_2servers10000")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The longest hold of the client's loop after its first frame until a
// second after a large store's keys have arrived and the splash has given
// way to the main window, and whether the window painted before the keys
// arrived.
void BM_LargeStoreFirstLoadLoopHold(benchmark::State& state) {
    if (backend().port == 0) {
        state.SkipWithError("the stand-in backend did not start");
        return;
    }
    double longestAfterFrame = 0;
    double beforeFrame = 0;
    bool paintedFirst = true;
    double fileMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        if (!storeKeys(home.path(), 300, 60)) {
            state.SkipWithError("the stored keys do not read back");
            return;
        }
        fileMb = QFileInfo(clientDataDir(home.path()) + "/preferences.json").size() / 1e6;
        state.ResumeTiming();
        QProcess client;
        QProcessEnvironment env = clientEnvironment(home.path());
        env.insert("TOVRA_REPORT_LOOP_STALLS", "1");
        client.setProcessEnvironment(env);
        client.start(clientExe(), {});
        if (!client.waitForStarted(10000)) {
            state.SkipWithError("the client did not start");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        bool framed = false;
        std::optional<qint64> loadedAt;
        // Also a second past the splash's end (it shows for 2 s), when the
        // main window is built.
        const qint64 splashOver = 3000;
        while (timer.elapsed() < 60000 &&
               (!loadedAt || timer.elapsed() < std::max(*loadedAt + 1000, splashOver))) {
            if (!client.canReadLine()) client.waitForReadyRead(50);
            while (client.canReadLine()) {
                const QByteArray line = client.readLine().trimmed();
                if (line == "first-frame") {
                    framed = true;
                } else if (line.startsWith("keys-loaded ")) {
                    if (!framed) paintedFirst = false;
                    loadedAt = timer.elapsed();
                } else if (line.startsWith("loop-stall ")) {
                    const double ms = line.mid(11).toDouble();
                    (framed ? longestAfterFrame : beforeFrame) =
                        std::max(framed ? longestAfterFrame : beforeFrame, ms);
                }
            }
            if (client.state() == QProcess::NotRunning) break;
        }
        stop(client);
        if (!loadedAt) {
            state.SkipWithError("the keys did not arrive");
            return;
        }
    }
    state.counters["file_mb"] = fileMb;
    state.counters["longest_hold_ms"] = longestAfterFrame;
    state.counters["longest_hold_before_frame_ms"] = beforeFrame;
    state.counters["goal_ms"] = 16;
    state.counters["painted_before_keys"] = paintedFirst ? 1 : 0;
}
BENCHMARK(BM_LargeStoreFirstLoadLoopHold)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
