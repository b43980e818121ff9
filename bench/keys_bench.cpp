// How long the event loop is blocked (the longest stretch between two turns
// of the loop) while a subscription of N servers is added or refreshed, and
// while one delay-poll round of pings for every server reaches the keys
// state. Goal: under 16 ms (one frame) at 1,000 servers.
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/repositories/vpn_keys_repository_impl.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace tovra;

std::string links(int count, int variant) {
    std::string body;
    for (int n = 0; n < count; ++n) {
        const int host = n == 0 ? variant : n;
        body += "vless://00000000-0000-4000-8000-" + std::to_string(100000000000LL + n) + "@10." +
                std::to_string(host / 65536 % 256) + "." + std::to_string(host / 256 % 256) + "." +
                std::to_string(host % 256) +
                ":443?type=tcp&security=reality&pbk=abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG&sid=0123abcd&sni=www.example.com&fp=chrome#Server%20" +
                std::to_string(n) + "\n";
    }
    return body;
}

// Answers every request with the current body over plain HTTP on loopback.
class BodyServer {
public:
    BodyServer() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (auto* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _pending[socket] += socket->readAll();
                    if (!_pending[socket].contains("\r\n\r\n")) return;
                    _pending.erase(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(qsizetype(body.size())) +
                                  "\r\nConnection: close\r\n\r\n");
                    socket->write(body.data(), qint64(body.size()));
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_server.serverPort()) + "/sub/bench"; }
    std::string body;

private:
    QTcpServer _server;
    std::map<QTcpSocket*, QByteArray> _pending;
};

// The longest time between two turns of the loop while `task` runs.
template <typename T>
double longestBlockMs(QCoro::Task<T> task) {
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    auto running = run();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
}

struct Setup {
    QTemporaryDir dir;
    std::shared_ptr<StorageDataSourceImpl> store = std::make_shared<StorageDataSourceImpl>(dir.path());
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(BackendConfig{});
    std::shared_ptr<VpnKeysRepositoryImpl> repository = std::make_shared<VpnKeysRepositoryImpl>(store, api);
    BodyServer server;
    std::unique_ptr<ProviderContainer> container;

    explicit Setup(int servers) {
        server.body = links(servers, 0);
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            storageProvider.overrideWithValue(store), apiClientProvider.overrideWithValue(api),
            vpnKeysRepositoryProvider.overrideWithValue(repository),
            vpnKeysProvider.overrideWith([this](Ref& ref) {
                VpnKeysNotifier::Options options;
                options.firstRefresh = std::chrono::hours(24);
                options.refreshPeriod = std::chrono::hours(24);
                return VpnKeysNotifier::create(repository, store, nullptr, ref.container(), std::move(options));
            })});
    }
    VpnKeysNotifier& keys() { return container->notifier(vpnKeysProvider); }
};

void report(benchmark::State& state, double worst) { state.counters["longest_block_ms"] = worst; }

void BM_AddSubscription(benchmark::State& state) {
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Setup setup(int(state.range(0)));
        setup.keys();
        state.ResumeTiming();
        worst = std::max(worst, longestBlockMs(setup.keys().addKey(setup.server.url())));
        if (setup.keys().state().keys.size() != 1) state.SkipWithError("not added");
    }
    report(state, worst);
}
BENCHMARK(BM_AddSubscription)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RefreshSubscription(benchmark::State& state) {
    Setup setup(int(state.range(0)));
    setup.keys();
    longestBlockMs(setup.keys().addKey(setup.server.url()));
    double worst = 0;
    int variant = 1;
    for (auto _ : state) {
        setup.server.body = links(int(state.range(0)), 60000 + variant++);
        const auto key = setup.keys().state().keys.at(0);
        worst = std::max(worst, longestBlockMs(setup.keys().refreshKey(key)));
    }
    report(state, worst);
}
BENCHMARK(BM_RefreshSubscription)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

QCoro::Task<void> pingRound(VpnKeysNotifier& keys, std::string id, std::map<std::string, int> delays) {
    keys.updatePings(id, delays);
    co_return;
}

void BM_DelayPollRound(benchmark::State& state) {
    Setup setup(int(state.range(0)));
    setup.keys();
    longestBlockMs(setup.keys().addKey(setup.server.url()));
    const auto key = setup.keys().state().keys.at(0);
    std::map<std::string, int> delays;
    int d = 1;
    for (const auto& server : key.vlessStatics()) delays[server.tag()] = d++;
    double worst = 0;
    int listeners = 0;
    auto watching = setup.container->listen(vpnKeysProvider, [&](const VpnKeysState*, const VpnKeysState&) { ++listeners; });
    for (auto _ : state) {
        for (auto& [tag, delay] : delays) ++delay;
        worst = std::max(worst, longestBlockMs(pingRound(setup.keys(), key.id(), delays)));
    }
    if (listeners == 0) state.SkipWithError("no state published");
    report(state, worst);
}
BENCHMARK(BM_DelayPollRound)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
