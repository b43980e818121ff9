// Connect and disconnect of VpnServiceWindows with the stand-ins of the
// tunnel programs: the time from connect to "CONNECTED" less the fixed wait
// after the start, and from disconnect to "DISCONNECTED".
//
// The stand-ins and the native stand-in library are looked for in
// TOVRA_STANDIN_BASE (a folder holding lib_win), else in the Windows-layer
// folder of the same build tree.
#include "platform/vpn_status_event.h"
#include "tovra_vpn/platform/windows/tovra_dll.h"
#include "tovra_vpn/platform/windows/vpn_service_windows.h"
#include "tovra_vpn/platform/windows/win_paths.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using tovra::VpnServiceWindows;

// The address comes from a range reserved for documentation and the SNI is a reserved example
// domain, so the key names no real VPN server.
tovra::VpnKey benchKey() {
    tovra::VlessStatic::Fields server;
    server.address = "198.51.100.10";
    server.port = 443;
    server.uuid = "0b0b0b0b-1111-2222-3333-444455556666";
    server.publicKey = "PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs";
    server.sni = "example.org";
    tovra::VpnKey::Fields key;
    key.id = "bench";
    key.vlessStatics = {tovra::VlessStatic(server)};
    return tovra::VpnKey(key);
}

// The stand-ins' folders and native library, set up by main.
std::unique_ptr<tovra::WinPaths> g_paths;
// Every Tunnel is built from these two objects, so both must be set before a benchmark runs and
// must outlast it.
std::unique_ptr<tovra::TovraDll> g_native;

// One service with a single clock for its status stamps. The status handler captures `this`, so a
// Tunnel has to stay where it was built.
struct Tunnel {
    std::unique_ptr<VpnServiceWindows> service;
    QElapsedTimer clock;
    // -1 means no such status since the last reset; clock readings are never negative, so the
    // waits can test for >= 0.
    qint64 connectedAt = -1;
    qint64 disconnectedAt = -1;

    explicit Tunnel(tovra::VpnServiceWindowsSettings settings)
        : service(std::make_unique<VpnServiceWindows>(*g_paths, *g_native, tovra::PortRange{}, settings)) {
        clock.start();
        // The service is also the context object, so the connection ends with it.
        QObject::connect(service.get(), &tovra::VpnService::statusEvent, service.get(), [this](const QVariantMap& e) {
            const auto status = tovra::VpnStatusEvent::read(e).status;
            if (status == tovra::VpnStatusEvent::kConnected) connectedAt = clock.nsecsElapsed();
            if (status == tovra::VpnStatusEvent::kDisconnected) disconnectedAt = clock.nsecsElapsed();
        });
    }

    // Nanoseconds from connect to "CONNECTED".
    qint64 connect() {
        // Cleared first, or the stamp of the previous round would end the wait below at once.
        connectedAt = -1;
        const qint64 start = clock.nsecsElapsed();
        tovra::test::runTask(service->connect(tovra::ConnectMode::vpn, benchKey(), tovra::SplitTunnelingConfig()),
                             20s);
        // The task may finish before the status event is handled, so the loop runs on until the
        // stamp is there, for at most 5 s.
        tovra::test::runLoopUntil([&] { return connectedAt >= 0; }, 5s);
        return connectedAt - start;
    }

    // Nanoseconds from disconnect to "DISCONNECTED".
    qint64 disconnect() {
        disconnectedAt = -1;
        const qint64 start = clock.nsecsElapsed();
        tovra::test::runTask(service->disconnect(), 20s);
        tovra::test::runLoopUntil([&] { return disconnectedAt >= 0; }, 5s);
        return disconnectedAt - start;
    }
};

void BM_ConnectToConnectedLessTheStartWait(benchmark::State& state) {
    tovra::VpnServiceWindowsSettings settings;  // the production waits and limits
    Tunnel tunnel(settings);
    // The same settings go to the service, so this is the wait it is given. With a wait of 1 s, a
    // connect that took 1.02 s would count as 20 ms.
    const qint64 wait = std::chrono::nanoseconds(settings.startSettle).count();
    for (auto _ : state) {
        const qint64 took = tunnel.connect();
        state.SetIterationTime(double(took - wait) / 1e9);
        state.PauseTiming();
        // Brings the service back down so that the next round connects afresh; only the value
        // given to SetIterationTime is reported as the time.
        tunnel.disconnect();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectToConnectedLessTheStartWait)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_DisconnectToDisconnected(benchmark::State& state) {
    tovra::VpnServiceWindowsSettings settings;
    Tunnel tunnel(settings);
    for (auto _ : state) {
        state.PauseTiming();
        tunnel.connect();
        state.ResumeTiming();
        // SetIterationTime takes seconds, hence the division of nanoseconds by 1e9.
        state.SetIterationTime(double(tunnel.disconnect()) / 1e9);
    }
}
BENCHMARK(BM_DisconnectToDisconnected)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must exist before applicationDirPath is asked for below and before any event loop runs.
    QCoreApplication app(argc, argv);
    QTemporaryDir support;
    QString base = qEnvironmentVariable("TOVRA_STANDIN_BASE");
    if (base.isEmpty()) base = QCoreApplication::applicationDirPath() + "/../tovra_vpn/platform/windows";
    base = QDir(base).absolutePath();
    // One program stands for the whole folder, checked before the paths and the library are set
    // up.
    if (!QFile::exists(base + "/lib_win/sing-box.exe")) {
        qCritical("no stand-ins in %s/lib_win: build the whole tree first", qPrintable(base));
        return 1;
    }
    g_paths = std::make_unique<tovra::WinPaths>(tovra::WinPaths::Folders{base.toStdString(), support.path().toStdString(), {}});
    g_native = std::make_unique<tovra::TovraDll>(g_paths->nativeLibrary());

    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so anything left is a mistyped one and
    // ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Released here, while the application object and the temporary folder still exist; static
    // destruction would come after both are gone.
    g_native.reset();
    return 0;
}
