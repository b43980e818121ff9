// The client from a cold process start: the time until the root view has
// painted its first frame (goal 200 ms), and the resident memory of the idle
// client 10 s after start-up (goal 40 MB). Each run starts the real client
// (the local-run build, offscreen) in a fresh home beside the stand-in
// backend, so nothing leaves loopback; the memory run's home holds one key.
#include "support/run_task.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/testing/backend_standin/standin_account.h"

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

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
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

// The client's data folder (its store and app.log) under `home`.
QString clientDataDir(const QString& home) {
    return home + "/data/" + QFileInfo(TOVRA_CLIENT_LOCAL_EXE).fileName();
}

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

// Milliseconds from starting the process to its first frame, or none.
std::optional<double> startUntilFirstFrame(QProcess& client, const QString& home) {
    client.setProcessEnvironment(clientEnvironment(home));
    QElapsedTimer timer;
    timer.start();
    client.start(TOVRA_CLIENT_LOCAL_EXE, {});
    if (!client.waitForStarted(10000)) return std::nullopt;
    while (timer.elapsed() < 20000) {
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

void BM_IdleResidentMemoryAfter10s(benchmark::State& state) {
    if (backend().port == 0) {
        state.SkipWithError("the stand-in backend did not start");
        return;
    }
    double megabytes = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        if (!storeOneKey(home.path())) {
            state.SkipWithError("the stored key does not read back as one key");
            return;
        }
        QProcess client;
        if (!startUntilFirstFrame(client, home.path())) {
            stop(client);
            state.SkipWithError("the client did not start");
            return;
        }
        // Its log beside the key's store: the client reads that store.
        if (!QFile::exists(clientDataDir(home.path()) + "/app.log")) {
            stop(client);
            state.SkipWithError("the client keeps its data elsewhere than the stored key");
            return;
        }
        QThread::sleep(10);
        megabytes = residentKilobytes(client.processId()) / 1024.0;
        stop(client);
    }
    state.counters["rss_mb"] = megabytes;
    state.counters["goal_mb"] = 40;
}
BENCHMARK(BM_IdleResidentMemoryAfter10s)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
