// The server list with a subscription of N servers, as a user drives it:
// the longest stretch of the event loop (by the wall clock and by the loop
// thread's own CPU time) while the list opens and its group is tapped open,
// while one character is typed into its search, and while a delay round for
// every server reaches the keys state with the open list shown. Goal: under
// 16 ms (one frame), printed as goal_ms beside each figure.
// BM_LocationsMemory: resident memory before the list opens, with its group
// open, and after it is closed again (goal: back within 2 MB).
#include "bench_support.h"
#include "fakes/fake_vpn_service.h"
#include "tovra_vpn/core/router/app_router.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/locations/locations_screen.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_service_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

std::string links(int count) {
    std::string body;
    for (int n = 0; n < count; ++n) body += bench::realityServerLink(100000000000LL + n, n, n);
    return body;
}

// Runs `action` from inside the loop, then the loop until `done` (and for at
// least `atLeast`, so the paints it causes are counted), measuring the
// longest stretch between two turns of the loop.
Block measure(const std::function<void()>& action, const std::function<bool()>& done,
              std::chrono::milliseconds atLeast = std::chrono::milliseconds(300)) {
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
    QTimer::singleShot(0, action);
    while (!done() || clock.elapsed() < atLeast.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    turn();
    return Block{double(longest) / 1e6, double(longestCpu) / 1e6};
}

void settle(int ms = 50) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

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

// The heap's live bytes (every arena's blocks in use and the mmapped ones),
// apart from the freed memory the allocator keeps.
double liveHeapMb() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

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

// The keys holder over a real store and repository with one subscription
// of N servers, and a navigator whose start page is a plain one, from which
// the server list is pushed.
struct Setup {
    QTemporaryDir dir;
    std::shared_ptr<StorageDataSourceImpl> store = std::make_shared<StorageDataSourceImpl>(dir.path());
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(BackendConfig::current());
    std::shared_ptr<VpnKeysRepositoryImpl> repository = std::make_shared<VpnKeysRepositoryImpl>(store, api);
    std::shared_ptr<VpnService> service = std::make_shared<test::FakeVpnService>();
    SubscriptionServer server;
    std::unique_ptr<ProviderContainer> container;
    AppRouter router{RouterHooks{},
                     {RouteDefinition{"/", "Start", [](const ScreenContext&, const RouteState&) {
                          return static_cast<QWidget*>(new QLabel("start"));
                      }},
                      RouteDefinition{"/locations", "LocationsScreen", [](const ScreenContext& context, const RouteState&) {
                          return static_cast<QWidget*>(new LocationsScreen(context));
                      }}}};
    std::unique_ptr<Navigator> navigator;

    explicit Setup(int servers) {
        server.bodies[kSubscription] = links(servers);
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
        navigator = std::make_unique<Navigator>(router, *container, UiClock::system(), PlatformServices{});
        navigator->resize(393, 752);
        navigator->show();
        navigator->go("/");
        auto adding = keys().addKey(server.url(kSubscription));
        waitFor([&] { return !keys().statePtr()->keys.empty(); });
        // As in the client, where home reads the connection at start: what it
        // prepares for the key is made before the list opens, not counted as
        // the list's.
        container->read(connectionProvider);
        settle(300);
    }
    ~Setup() {
        navigator.reset();
        settle();
    }
    VpnKeysNotifier& keys() { return container->notifier(vpnKeysProvider); }
    LocationsScreen* screen() const { return qobject_cast<LocationsScreen*>(navigator->currentPage()); }
    void open() { navigator->go("/locations"); }
    void close() { navigator->go("/"); }
    // A click on the header of the servers' one group.
    void tapGroup() {
        if (!screen()) return;
        const QModelIndex header = screen()->groupHeader(LocationList::kNoGroupKey);
        if (!header.isValid()) return;
        QListView* list = screen()->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(header).center());
    }
    bool groupOpen() const { return screen() && screen()->list()->model()->rowCount() > 2; }
    QLineEdit* searchEdit() const { return screen() ? screen()->searchField()->findChild<QLineEdit*>() : nullptr; }
};

void report(benchmark::State& state, Block worst) {
    state.counters["longest_block_ms"] = worst.wallMs;
    state.counters["longest_block_cpu_ms"] = worst.cpuMs;
    state.counters["goal_ms"] = 16;
}

void BM_OpenLocationsAndGroup(benchmark::State& state) {
    Setup setup(int(state.range(0)));
    Block worst;
    for (auto _ : state) {
        worst = worse(worst, measure([&] { setup.open(); }, [&] { return setup.screen() != nullptr; }));
        worst = worse(worst, measure([&] { setup.tapGroup(); }, [&] { return setup.groupOpen(); }));
        if (!setup.groupOpen()) state.SkipWithError("the group did not open");
        setup.close();
        settle(200);
    }
    report(state, worst);
}
BENCHMARK(BM_OpenLocationsAndGroup)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);

// "server 99" typed one character at a time, each given 400 ms (past the
// typing pause the list waits for before it filters).
void BM_TypeInSearch(benchmark::State& state) {
    Setup setup(int(state.range(0)));
    setup.open();
    waitFor([&] { return setup.screen() != nullptr; });
    settle(200);
    QLineEdit* edit = setup.searchEdit();
    if (!edit) {
        state.SkipWithError("no search field");
        return;
    }
    edit->setFocus();
    Block worst;
    for (auto _ : state) {
        edit->clear();
        settle(400);
        for (const QChar c : QStringLiteral("server 99")) {
            const QString want = edit->text() + c;
            worst = worse(worst, measure([&] { QTest::keyClicks(edit, QString(c)); },
                                         [&] { return setup.screen()->query() == want; },
                                         std::chrono::milliseconds(400)));
        }
    }
    // "Server 99", 990 to 999 and 9900 to 9999 under their group header.
    if (setup.screen()->shownRows().size() != 112) state.SkipWithError("\"server 99\" did not find its 111 servers");
    report(state, worst);
}
BENCHMARK(BM_TypeInSearch)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// One round of delays for every server while the list is open on its group.
void BM_DelayRoundOnLocations(benchmark::State& state) {
    Setup setup(int(state.range(0)));
    setup.open();
    waitFor([&] { return setup.screen() != nullptr; });
    setup.tapGroup();
    waitFor([&] { return setup.groupOpen(); });
    settle(200);
    const VpnKey key = setup.keys().statePtr()->keys.at(0);
    std::map<std::string, int> delays;
    int d = 1;
    for (const auto& server : key.vlessStatics()) delays[server.tag()] = d++;
    Block worst;
    for (auto _ : state) {
        for (auto& [tag, delay] : delays) ++delay;
        worst = worse(worst, measure([&] { setup.keys().updatePings(key.id(), delays); }, [] { return true; }));
    }
    report(state, worst);
}
BENCHMARK(BM_DelayRoundOnLocations)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LocationsMemory(benchmark::State& state) {
    std::optional<double> before, open, after;
    double heapBefore = 0;
    double heapAfter = 0;
    for (auto _ : state) {
        Setup setup(int(state.range(0)));
        settle(500);
        malloc_trim(0);
        before = residentMb();
        const double heapAtStart = liveHeapMb();
        setup.open();
        waitFor([&] { return setup.screen() != nullptr; });
        setup.tapGroup();
        waitFor([&] { return setup.groupOpen(); });
        settle(500);
        open = residentMb();
        // From a turn of the loop, as the close button's click does: a page
        // closed outside of one is deleted only by a running event loop, and
        // would still hold its rows and tags when measured.
        const QPointer<LocationsScreen> page = setup.screen();
        QTimer::singleShot(0, [&] { setup.close(); });
        waitFor([&] { return page.isNull(); });
        settle(1000);
        malloc_trim(0);
        after = residentMb();
        heapBefore = heapAtStart;
        heapAfter = liveHeapMb();
    }
    if (!before || !open || !after) {
        state.SkipWithError("no VmRSS in /proc/self/status");
        return;
    }
    state.counters["rss_before_mb"] = *before;
    state.counters["rss_open_mb"] = *open;
    state.counters["rss_after_close_mb"] = *after;
    state.counters["left_after_close_mb"] = *after - *before;
    state.counters["goal_left_mb"] = 2;
    state.counters["heap_before_mb"] = heapBefore;
    state.counters["heap_after_close_mb"] = heapAfter;
}
BENCHMARK(BM_LocationsMemory)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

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
