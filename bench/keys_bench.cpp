// How long the event loop is blocked (the longest stretch between two turns
// of the loop) while a subscription of N servers is added, refreshed,
// deleted or loaded at start, and while one delay-poll round of pings for
// every server reaches the keys state, with the real home screen shown and
// listening. Goal: under 16 ms (one frame), printed as goal_ms beside each
// figure. The CPU figure is the longest stretch by the loop thread's own CPU
// time, which other programs on a busy machine do not inflate.
// BM_IdleMemory: the resident memory (VmRSS) once a 10,000-server key is
// loaded and the loop is idle. Goal: the floor (a bare Qt window, measured
// by the start-up benchmark) plus 25 MB; printed here are the figure, the
// same process before the key (home screen shown, no key) and the growth.
#include "bench_support.h"
#include "fakes/fake_vpn_service.h"
#include "tovra_vpn/core/router/app_router.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_screen.h"
#include "tovra_vpn/presentation/providers/keys/vpn_service_provider.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <malloc.h>
#include <time.h>

namespace {

using namespace tovra;
using bench::Block;
using bench::SubscriptionServer;
using bench::threadCpuNs;
using bench::worse;

constexpr const char* kSubscription = "/sub/bench";

// `count` servers; the first one's address differs by `variant`.
std::string links(int count, int variant) {
    std::string body;
    for (int n = 0; n < count; ++n) body += bench::realityServerLink(100000000000LL + n, n == 0 ? variant : n, n);
    return body;
}

// The longest time between two turns of the loop while the task that `make`
// starts runs. The task is started inside the measured window: a coroutine
// runs up to its first suspension as it is made, and that part counts too.
template <typename Make>
Block longestBlock(Make make) {
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        auto task = make();
        co_await std::move(task);
        done = true;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 lastCpu = threadCpuNs();
    qint64 longest = 0;
    qint64 longestCpu = 0;
    const auto turn = [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 nowCpu = threadCpuNs();
        longest = std::max(longest, now - last);
        longestCpu = std::max(longestCpu, nowCpu - lastCpu);
        last = now;
        lastCpu = nowCpu;
    };
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, turn);
    tick.start();
    auto running = run();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    turn();
    return Block{double(longest) / 1e6, double(longestCpu) / 1e6};
}

// The longest time between two turns of the loop from now until `done`.
Block longestBlockUntil(const std::function<bool()>& done) {
    QTimer poll;
    poll.setInterval(1);
    auto wait = [&]() -> QCoro::Task<void> {
        poll.start();
        while (!done()) co_await qCoro(&poll, &QTimer::timeout);
    };
    return longestBlock(wait);
}

// A backend on a loopback port where nothing listens, so that nothing the
// screens start (the version check) leaves the machine.
BackendConfig loopbackBackend() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const std::string origin = "https://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    BackendConfig config;
    config.apiDomains = {origin + "/api/"};
    config.adminApiUrl = origin + "/api";
    config.sharedTimeout = std::chrono::seconds(2);
    config.requestBound = std::chrono::seconds(2);
    config.versionCheckPeriod = std::chrono::seconds(3600);
    config.linksPeriod = std::chrono::seconds(3600);
    return config;
}

// The store's folder outlives a client, so a second client can load what
// the first one stored.
struct Folder {
    QTemporaryDir dir;
};

// The client's keys repository and holder over a store folder, a faked VPN
// service and a loopback subscription server, with the home screen shown in
// a navigator of its own.
struct Setup {
    std::shared_ptr<Folder> folder;
    std::shared_ptr<StorageDataSourceImpl> store;
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(BackendConfig::current());
    std::shared_ptr<VpnKeysRepositoryImpl> repository;
    std::shared_ptr<VpnService> service = std::make_shared<test::FakeVpnService>();
    SubscriptionServer server;
    std::unique_ptr<ProviderContainer> container;
    AppRouter router{RouterHooks{}, {RouteDefinition{"/", "HomeScreen", [](const ScreenContext& context, const RouteState&) {
                                        return static_cast<QWidget*>(new HomeScreen(context));
                                    }}}};
    std::unique_ptr<Navigator> navigator;

    explicit Setup(int servers, std::shared_ptr<Folder> shared = nullptr)
        : folder(shared ? std::move(shared) : std::make_shared<Folder>()),
          store(std::make_shared<StorageDataSourceImpl>(folder->dir.path())),
          repository(std::make_shared<VpnKeysRepositoryImpl>(store, api)) {
        server.bodies[kSubscription] = links(servers, 0);
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            storageProvider.overrideWithValue(std::shared_ptr<StorageDataSource>(store)),
            apiClientProvider.overrideWithValue(api),
            vpnKeysRepositoryProvider.overrideWithValue(std::shared_ptr<VpnKeysRepository>(repository)),
            vpnServiceProvider.overrideWithValue(service),
            vpnKeysProvider.overrideWith([this](Ref& ref) {
                VpnKeysNotifier::Options options;
                options.firstRefresh = std::chrono::hours(24);
                options.refreshPeriod = std::chrono::hours(24);
                return VpnKeysNotifier::create(repository, store, service, ref.container(), std::move(options));
            })});
    }
    ~Setup() {
        navigator.reset();
        settle();
    }
    // Shows the home screen, which reads (and so creates) the keys holder.
    void showHome() {
        navigator = std::make_unique<Navigator>(router, *container, UiClock::system(), PlatformServices{});
        navigator->resize(393, 752);
        navigator->show();
        navigator->go("/");
    }
    VpnKeysNotifier& keys() { return container->notifier(vpnKeysProvider); }
    bool homeShown() const { return navigator && navigator->findChild<HomeScreen*>() != nullptr; }
    // Lets queued work (the home screen's first paint, the version check) end.
    static void settle(int ms = 50) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

void report(benchmark::State& state, Block worst) {
    state.counters["longest_block_ms"] = worst.wallMs;
    state.counters["longest_block_cpu_ms"] = worst.cpuMs;
    state.counters["goal_ms"] = 16;
}

// The process's resident memory, in MB; nothing where /proc has no status.
std::optional<double> residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("VmRSS:")) continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2) return parts.at(1).toDouble() / 1024.0;
    }
    return std::nullopt;
}

void BM_AddSubscription(benchmark::State& state) {
    Block worst;
    for (auto _ : state) {
        state.PauseTiming();
        Setup setup(int(state.range(0)));
        setup.showHome();
        Setup::settle();
        state.ResumeTiming();
        worst = worse(worst, longestBlock([&] { return setup.keys().addKey(setup.server.url(kSubscription)); }));
        if (setup.keys().statePtr()->keys.size() != 1) state.SkipWithError("not added");
        if (!setup.homeShown()) state.SkipWithError("no home screen");
    }
    report(state, worst);
}
BENCHMARK(BM_AddSubscription)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RefreshSubscription(benchmark::State& state) {
    Setup setup(int(state.range(0)));
    setup.showHome();
    longestBlock([&] { return setup.keys().addKey(setup.server.url(kSubscription)); });
    Setup::settle();
    Block worst;
    int variant = 1;
    for (auto _ : state) {
        state.PauseTiming();
        setup.server.bodies[kSubscription] = links(int(state.range(0)), 60000 + variant++);
        const VpnKey key = setup.keys().statePtr()->keys.at(0);
        state.ResumeTiming();
        worst = worse(worst, longestBlock([&] { return setup.keys().refreshKey(key); }));
    }
    if (setup.keys().statePtr()->keys.at(0).vlessStatics().front().address() == "10.0.0.0")
        state.SkipWithError("not refreshed");
    report(state, worst);
}
BENCHMARK(BM_RefreshSubscription)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteSubscription(benchmark::State& state) {
    Block worst;
    for (auto _ : state) {
        state.PauseTiming();
        Setup setup(int(state.range(0)));
        setup.showHome();
        longestBlock([&] { return setup.keys().addKey(setup.server.url(kSubscription)); });
        Setup::settle();
        const std::string id = setup.keys().statePtr()->keys.at(0).id();
        state.ResumeTiming();
        worst = worse(worst, longestBlock([&] { return setup.keys().deleteKey(id); }));
        // What the last holder lets go of after the delete counts too.
        worst = worse(worst, longestBlockUntil([started = QElapsedTimer()]() mutable {
                          if (!started.isValid()) started.start();
                          return started.elapsed() >= 100;
                      }));
        if (!setup.keys().statePtr()->keys.empty()) state.SkipWithError("not deleted");
    }
    report(state, worst);
}
BENCHMARK(BM_DeleteSubscription)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A client started over a store that holds the key: from the home screen
// shown (which starts the keys holder's load) until the key is in the state.
// start_ms is the stretch that shows the screen and starts the load.
void BM_FirstLoad(benchmark::State& state) {
    auto folder = std::make_shared<Folder>();
    {
        Setup first(int(state.range(0)), folder);
        longestBlock([&] { return first.keys().addKey(first.server.url(kSubscription)); });
        Setup::settle();
    }
    Block worst;
    double startMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Setup setup(0, folder);
        state.ResumeTiming();
        QElapsedTimer showing;
        showing.start();
        setup.showHome();
        startMs = std::max(startMs, double(showing.nsecsElapsed()) / 1e6);
        worst = worse(worst, longestBlockUntil([&] {
                          const auto keys = setup.keys().statePtr();
                          return !keys->isLoading && !keys->keys.empty();
                      }));
        if (setup.keys().statePtr()->keys.at(0).vlessStatics().size() != std::size_t(state.range(0)))
            state.SkipWithError("not loaded");
    }
    report(state, worst);
    state.counters["start_ms"] = startMs;
}
BENCHMARK(BM_FirstLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One delay round, and what the screens do with it in the turns that follow.
QCoro::Task<void> pingRound(VpnKeysNotifier& keys, std::string id, std::map<std::string, int> delays) {
    keys.updatePings(id, delays);
    QTimer after;
    after.setSingleShot(true);
    after.start(100);
    co_await qCoro(&after, &QTimer::timeout);
}

void BM_DelayPollRound(benchmark::State& state) {
    Setup setup(int(state.range(0)));
    setup.showHome();
    longestBlock([&] { return setup.keys().addKey(setup.server.url(kSubscription)); });
    const VpnKey key = setup.keys().statePtr()->keys.at(0);
    std::map<std::string, int> delays;
    int d = 1;
    for (const auto& server : key.vlessStatics()) delays[server.tag()] = d++;
    Block worst;
    int rounds = 0;
    auto watching = setup.container->listen(serverPingsProvider,
                                            [&](const ServerPingsState*, const ServerPingsState&) { ++rounds; });
    for (auto _ : state) {
        // Every delay changes, so every round is recorded.
        for (auto& [tag, delay] : delays) delay += 2;
        worst = worse(worst, longestBlock([&] { return pingRound(setup.keys(), key.id(), delays); }));
    }
    if (rounds == 0) state.SkipWithError("no round recorded");
    if (!setup.homeShown()) state.SkipWithError("no home screen");
    report(state, worst);
}
BENCHMARK(BM_DelayPollRound)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Resident memory with a key of N servers loaded and the loop idle.
void BM_IdleMemory(benchmark::State& state) {
    std::optional<double> before;
    std::optional<double> after;
    std::optional<double> trimmed;
    for (auto _ : state) {
        Setup setup(int(state.range(0)));
        setup.showHome();
        Setup::settle(300);
        before = residentMb();
        longestBlock([&] { return setup.keys().addKey(setup.server.url(kSubscription)); });
        Setup::settle(1000);
        after = residentMb();
        malloc_trim(0);
        trimmed = residentMb();
    }
    if (!before || !after) {
        state.SkipWithError("no VmRSS in /proc/self/status");
        return;
    }
    state.counters["rss_mb"] = *after;
    state.counters["rss_trimmed_mb"] = trimmed.value_or(0);
    state.counters["rss_before_key_mb"] = *before;
    state.counters["growth_mb"] = *after - *before;
    state.counters["growth_goal_mb"] = 25;
}
BENCHMARK(BM_IdleMemory)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppFonts::load();
    LocalizationScope english{AppLocale("en")};
    BackendConfig::setOverride(loopbackBackend());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
