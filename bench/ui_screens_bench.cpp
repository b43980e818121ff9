// The client's screens driven as a user drives them, with one subscription
// of 10,000 servers (TOVRA_BENCH_SERVERS sets another count): the client's own providers over its store in a fresh
// home, the Windows shell, the VPN service over the stand-in cores, and a
// subscription served on loopback. Each figure is the longest stretch
// between two turns of the loop, by the loop thread's own CPU time (which
// other programs on a busy machine do not inflate) and by the wall clock,
// with the goal beside it (goal_ms: one frame). The benchmarks run in the
// order of the user's day and share one client: start with the key stored,
// connect, stay on home for three delay rounds, switch the language to each
// script's, open Locations and its group, tap a server and "enable auto",
// type in its search, stay there for three delay rounds, close it, add a
// second subscription and refresh, still connected.
#include "bench_support.h"
#include "async/pool_threads.h"
#include "async/start_detached.h"
#include "parser/vless_parser.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/heap_trim.h"
#include "tovra_vpn/data/datasources/local/readers/stored_value_readers.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/app_theme.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_screen.h"
#include "tovra_vpn/presentation/mobile/screens/splash/splash_screen.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/windows/windows_app.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cstdio>
#include <time.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using namespace tovra;
using namespace std::chrono_literals;
using bench::SubscriptionServer;
using bench::threadCpuNs;

// The servers of each subscription.
int serverCount() {
    static const int count = [] {
        bool ok = false;
        const int asked = qEnvironmentVariableIntValue("TOVRA_BENCH_SERVERS", &ok);
        return ok && asked > 0 ? asked : 10000;
    }();
    return count;
}
constexpr double kGoalMs = 16;

// `count` REALITY servers on private addresses, as a subscription lists them.
std::string serverLinks(int count, int keyNumber) {
    std::string body;
    for (int n = 0; n < count; ++n) {
        const int host = keyNumber * 100000 + n;
        body += bench::realityServerLink(100000000000LL + host, host, n);
    }
    return body;
}

// The longest stretches between two turns of the loop while it runs.
class LoopWatch {
public:
    LoopWatch() {
        _tick.setInterval(0);
        QObject::connect(&_tick, &QTimer::timeout, [this] { turn(); });
        _clock.start();
        _last = _clock.nsecsElapsed();
        _lastCpu = threadCpuNs();
        _tick.start();
    }
    void turn() {
        const qint64 now = _clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (cpu - _lastCpu > kGoalMs * 1e6 && logStretches()) logStretch(now - _last, cpu - _lastCpu);
        _longest = std::max(_longest, now - _last);
        _longestCpu = std::max(_longestCpu, cpu - _lastCpu);
        _last = now;
        _lastCpu = cpu;
    }
    double longestMs() const { return double(_longest) / 1e6; }
    double longestCpuMs() const { return double(_longestCpu) / 1e6; }
    double elapsedMs() const { return double(_clock.nsecsElapsed()) / 1e6; }

private:
    // With TOVRA_BENCH_STRETCHES set, each stretch over the goal is printed
    // with its CLOCK_MONOTONIC window, for `perf record -k CLOCK_MONOTONIC`
    // and `perf report --time`.
    static bool logStretches() {
        static const bool on = qEnvironmentVariableIsSet("TOVRA_BENCH_STRETCHES");
        return on;
    }
    static void logStretch(qint64 wallNs, qint64 cpuNs) {
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        const double endS = double(end.tv_sec) + double(end.tv_nsec) / 1e9;
        std::fprintf(stderr, "stretch cpu_ms=%.1f wall_ms=%.1f perf_time=%.6f,%.6f\n", double(cpuNs) / 1e6,
                     double(wallNs) / 1e6, endS - double(wallNs) / 1e9, endS);
    }

    QTimer _tick;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _lastCpu = 0;
    qint64 _longest = 0;
    qint64 _longestCpu = 0;
};

// Runs the loop until `done` (checked between turns) or `limit`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void runFor(std::chrono::milliseconds time) {
    runUntil([] { return false; }, time);
}

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// What the heap holds in live allocations (glibc: every arena's blocks in
// use and the mmapped ones), apart from what it keeps freed; -1 elsewhere.
double heapInUseMb() {
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
#else
    return -1;
#endif
}

// The client, made once and shared by the benchmarks in their order.
struct Client {
    SubscriptionServer subscriptions;
    std::unique_ptr<ProviderContainer> container;
    StandinPlatform platform;
    std::unique_ptr<WindowsApp> view;
    std::string error;

    Navigator& navigator() { return view->navigator(); }
    std::string firstKeyId() { return container->read(vpnKeysProvider).keys.at(0).id(); }
    HomeScreen* home() { return view->findChild<HomeScreen*>(); }
    VpnConnectionStatus status() { return container->read(connectionProvider).status(); }
};

Client& client() {
    static Client* made = new Client;
    return *made;
}

void report(benchmark::State& state, const LoopWatch& watch, double wallMs) {
    state.counters["loop_cpu_longest_ms"] = watch.longestCpuMs();
    state.counters["loop_wall_longest_ms"] = watch.longestMs();
    state.counters["wall_ms"] = wallMs;
    state.counters["goal_ms"] = kGoalMs;
}

// The subscription written to the client's store as its keys repository
// writes it; true when a fresh repository reads it back.
bool storeSubscription(Client& c) {
    c.subscriptions.bodies["/sub/first"] = serverLinks(serverCount(), 0);
    c.subscriptions.bodies["/sub/second"] = serverLinks(serverCount(), 1);
    VpnKey::Fields fields;
    fields.id = "00000000-0000-4000-9000-000000000001";
    fields.title = "Bench";
    fields.subscriptionLink = c.subscriptions.url("/sub/first");
    fields.vlessStatics = VlessParser::parseSubscription(c.subscriptions.bodies["/sub/first"]);
    fields.addedAt = DateTime::now();
    fields.updatedAt = fields.addedAt;
    const std::string text =
        stored_value_readers::compact(nlohmann::ordered_json::array({VpnKey(std::move(fields)).toJson()}));
    bool written = false;
    {
        auto storage = std::make_shared<StorageDataSourceImpl>();
        auto writing = [&]() -> QCoro::Task<void> {
            co_await storage->setString(VpnKeysRepositoryImpl::kKeysKey, text);
            written = true;
        };
        auto running = writing();
        if (!runUntil([&] { return written; }, 60s)) return false;
    }
    return true;
}

void BM_StartWithTheKeyStored(benchmark::State& state) {
    Client& c = client();
    for (auto _ : state) {
        if (!storeSubscription(c)) {
            state.SkipWithError("the key was not stored");
            return;
        }
        LoopWatch watch;
        // As the client's loading view does before the main window: the
        // fonts the first page draws, a step per turn.
        for (const auto& step :
             AppFonts::warmUpSteps({SplashScreen::titleFont(), AppFonts::rowLabel(), AppFonts::dialogBody()})) {
            step();
            QCoreApplication::processEvents();
        }
        c.container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{});
        c.view = std::make_unique<WindowsApp>(*c.container, UiClock::system(), c.platform.services());
        c.view->resize(393, 752);
        c.view->show();
        const bool home = runUntil([&] { return c.view->findChild<HomeScreen*>() != nullptr; }, 60s);
        const double wall = watch.elapsedMs();
        const bool loaded = runUntil([&] { return !c.container->read(vpnKeysProvider).keys.empty(); }, 60s);
        runFor(1000ms);
        if (!home || !loaded || c.navigator().currentLocation() != "/home") {
            state.SkipWithError("the splash did not open home with the key stored");
            return;
        }
        report(state, watch, wall);
        state.counters["servers"] = double(c.container->read(vpnKeysProvider).keys.at(0).vlessStatics().size());
    }
}
BENCHMARK(BM_StartWithTheKeyStored)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Connect(benchmark::State& state) {
    Client& c = client();
    for (auto _ : state) {
        if (!c.home()) {
            state.SkipWithError("no home screen");
            return;
        }
        LoopWatch watch;
        c.home()->pressConnection();
        const bool connected = runUntil([&] { return c.status() == VpnConnectionStatus::connected; }, 60s);
        const double wall = watch.elapsedMs();
        runFor(500ms);
        if (!connected) {
            state.SkipWithError("the stand-in cores did not connect");
            return;
        }
        report(state, watch, wall);
    }
}
BENCHMARK(BM_Connect)->Unit(benchmark::kMillisecond)->Iterations(1);

// Three delay rounds of the engine (one every 5 s) while `where` shows.
void stayConnected(benchmark::State& state) {
    Client& c = client();
    if (c.status() != VpnConnectionStatus::connected) {
        state.SkipWithError("not connected");
        return;
    }
    LoopWatch watch;
    runFor(15500ms);
    report(state, watch, watch.elapsedMs());
}

void BM_StayOnHomeConnectedForThreeDelayRounds(benchmark::State& state) {
    for (auto _ : state)
        stayConnected(state);
}
BENCHMARK(BM_StayOnHomeConnectedForThreeDelayRounds)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SwitchTheLanguageOnHome(benchmark::State& state) {
    Client& c = client();
    for (auto _ : state) {
        double worstWall = 0;
        LoopWatch watch;
        // Each script's first paint: Arabic, Burmese, Chinese, Hindi, and back.
        for (const char* code : {"ar", "my", "zh", "hi", "en"}) {
            QElapsedTimer wall;
            wall.start();
            bool done = false;
            auto switching = [&, code]() -> QCoro::Task<void> {
                co_await c.container->notifier(settingsProvider).setLocale(code);
                done = true;
            };
            auto running = switching();
            runUntil([&] { return done; }, 30s);
            worstWall = std::max(worstWall, double(wall.nsecsElapsed()) / 1e6);
            runFor(500ms);
        }
        if (!c.home()) state.SkipWithError("no home screen after the switch");
        report(state, watch, worstWall);
    }
}
BENCHMARK(BM_SwitchTheLanguageOnHome)->Unit(benchmark::kMillisecond)->Iterations(1);

QWidget* locationsScreen() {
    return client().view->findChild<QWidget*>("LocationsScreen");
}

double rssBeforeLocations = 0;
double heapBeforeLocations = 0;

void BM_OpenLocationsAndItsGroup(benchmark::State& state) {
    Client& c = client();
    for (auto _ : state) {
        runFor(300ms);
        rssBeforeLocations = residentMb();
        heapBeforeLocations = heapInUseMb();
        LoopWatch watch;
        startDetached(c.navigator().push("/locations"), "bench locations");
        if (!runUntil([] { return locationsScreen() != nullptr; }, 30s)) {
            state.SkipWithError("Locations did not open");
            return;
        }
        runFor(300ms);
        // The group's header: a button of its own, or the first row of a view.
        QWidget* screen = locationsScreen();
        QAbstractButton* header = nullptr;
        for (auto* button : screen->findChildren<QAbstractButton*>())
            if (button->objectName().startsWith("GroupHeader:")) header = button;
        if (header) {
            header->click();
        } else if (auto* list = screen->findChild<QAbstractItemView*>()) {
            const QModelIndex first = list->model()->index(0, 0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
        } else {
            state.SkipWithError("no group header");
            return;
        }
        runFor(500ms);
        report(state, watch, watch.elapsedMs());
        state.counters["rss_before_mb"] = rssBeforeLocations;
        state.counters["rss_open_mb"] = residentMb();
    }
}
BENCHMARK(BM_OpenLocationsAndItsGroup)->Unit(benchmark::kMillisecond)->Iterations(1);

// A tap on the group's first server, which pins it, and then "enable auto":
// each until the card shows it.
QAbstractButton* enableAutoButton() {
    QWidget* screen = locationsScreen();
    auto* button = screen ? screen->findChild<QAbstractButton*>("EnableAutoButton") : nullptr;
    return button && button->isVisible() ? button : nullptr;
}

void BM_TapAServer(benchmark::State& state) {
    for (auto _ : state) {
        QWidget* screen = locationsScreen();
        auto* list = screen ? screen->findChild<QAbstractItemView*>() : nullptr;
        if (!list || list->model()->rowCount() < 2) {
            state.SkipWithError("no server row");
            return;
        }
        LoopWatch watch;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
        const bool pinned = runUntil([] { return enableAutoButton() != nullptr; }, 30s);
        const double wall = watch.elapsedMs();
        runFor(500ms);
        if (!pinned) state.SkipWithError("the tap pinned no server");
        report(state, watch, wall);
    }
}
BENCHMARK(BM_TapAServer)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EnableAuto(benchmark::State& state) {
    for (auto _ : state) {
        QAbstractButton* button = enableAutoButton();
        if (!button) {
            state.SkipWithError("no enable auto button");
            return;
        }
        LoopWatch watch;
        button->click();
        const bool automatic = runUntil([] { return enableAutoButton() == nullptr; }, 30s);
        const double wall = watch.elapsedMs();
        runFor(500ms);
        if (!automatic) state.SkipWithError("the card stayed pinned");
        report(state, watch, wall);
    }
}
BENCHMARK(BM_EnableAuto)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TypeInTheLocationsSearch(benchmark::State& state) {
    for (auto _ : state) {
        QWidget* screen = locationsScreen();
        auto* field = screen ? screen->findChild<PixelSearchField*>() : nullptr;
        if (!field) {
            state.SkipWithError("no search field");
            return;
        }
        field->entry()->setFocus();
        LoopWatch watch;
        // "server 99" at a normal pace: a key every 150 ms.
        for (const QChar ch : QStringLiteral("server 99")) {
            QTest::keyClick(field->entry(), ch.toLatin1());
            runFor(150ms);
        }
        const double typed = watch.elapsedMs();
        runFor(1000ms);
        report(state, watch, typed);
        field->setText({});
        QTest::keyClick(field->entry(), Qt::Key_Backspace);
        runFor(500ms);
    }
}
BENCHMARK(BM_TypeInTheLocationsSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StayOnLocationsConnectedForThreeDelayRounds(benchmark::State& state) {
    for (auto _ : state) {
        if (!locationsScreen()) {
            state.SkipWithError("Locations is not open");
            return;
        }
        stayConnected(state);
    }
}
BENCHMARK(BM_StayOnLocationsConnectedForThreeDelayRounds)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CloseLocations(benchmark::State& state) {
    Client& c = client();
    for (auto _ : state) {
        LoopWatch watch;
        // From a turn of the loop, as the close button's click does: a page
        // closed outside of one is deleted only by a running event loop.
        QTimer::singleShot(0, [&c] { c.navigator().go("/home"); });
        runUntil([] { return locationsScreen() == nullptr; }, 30s);
        runFor(1000ms);
        report(state, watch, watch.elapsedMs());
        state.counters["rss_before_open_mb"] = rssBeforeLocations;
        state.counters["rss_after_close_mb"] = residentMb();
        state.counters["rss_goal_mb"] = rssBeforeLocations + 2;
        state.counters["heap_before_open_mb"] = heapBeforeLocations;
        state.counters["heap_after_close_mb"] = heapInUseMb();
    }
}
BENCHMARK(BM_CloseLocations)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddASubscription(benchmark::State& state) {
    Client& c = client();
    for (auto _ : state) {
        LoopWatch watch;
        bool added = false;
        bool done = false;
        auto adding = [&]() -> QCoro::Task<void> {
            added = co_await c.container->notifier(vpnKeysProvider).addKey(c.subscriptions.url("/sub/second"));
            done = true;
        };
        auto running = adding();
        runUntil([&] { return done; }, 60s);
        const double wall = watch.elapsedMs();
        runFor(500ms);
        if (!added) state.SkipWithError("not added");
        report(state, watch, wall);
    }
}
BENCHMARK(BM_AddASubscription)->Unit(benchmark::kMillisecond)->Iterations(1);

// The home screen's refresh button, pressed 20 times; the worst and the
// median of the refreshes' longest stretches.
void BM_RefreshTheSubscription(benchmark::State& state) {
    Client& c = client();
    for (auto _ : state) {
        std::vector<double> cpu;
        LoopWatch all;
        double wall = 0;
        for (int round = 0; round < 20; ++round) {
            auto* button = c.view->findChild<QAbstractButton*>("RefreshButton");
            if (!button || !c.home()) {
                state.SkipWithError("no refresh button");
                return;
            }
            LoopWatch watch;
            button->click();
            runUntil([&] { return c.home() && !c.home()->refreshBusy(); }, 60s);
            wall = std::max(wall, watch.elapsedMs());
            runFor(200ms);
            cpu.push_back(watch.longestCpuMs());
        }
        std::sort(cpu.begin(), cpu.end());
        report(state, all, wall);
        // Refreshed as the user does, with the connection up.
        state.counters["connected"] = c.status() == VpnConnectionStatus::connected ? 1 : 0;
        state.counters["loop_cpu_median_ms"] = cpu[cpu.size() / 2];
        state.counters["over_goal"] =
            double(std::count_if(cpu.begin(), cpu.end(), [](double ms) { return ms > kGoalMs; }));
    }
}
BENCHMARK(BM_RefreshTheSubscription)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // A home of its own: the client's store, log and runtime folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toUtf8());
    QDir().mkpath(home.path() + "/runtime");
    QFile::setPermissions(home.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the client's main sets them up.
    heap_trim::keepLargeBlocksMapped();
    static int qtArgc = 1;
    QApplication app(qtArgc, argv);
    startPoolThreads();
    freeLongListsOnThePool();
    AppFonts::load();
    AppTheme::install(app);
    HttpClient::loadTlsOffLoop();
    // Nothing the screens start (the version check, the links) leaves the
    // machine: the backend is a loopback port where nothing listens.
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const std::string origin = "https://127.0.0.1:" + std::to_string(probe.serverPort());
        probe.close();
        BackendConfig config = BackendConfig::fromAppConfig();
        config.apiDomains = {origin + "/api/"};
        config.adminApiUrl = origin + "/api";
        BackendConfig::setOverride(config);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The views go before the container.
    client().view.reset();
    client().container.reset();
    return 0;
}
