#include "connection/balancer_steering.h"

#include "async/caught.h"
#include "async/off_loop.h"
#include "async/start_detached.h"
#include "config/server_facts.h"
#include "connection/engine_support.h"
#include "entities/priority_target.h"
#include "platform/error_text.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra {

using engine_text::quoted;

namespace {
constexpr std::string_view kSessionDisjointKey = "sessionDisjoint";
}  // namespace

BalancerSteering::DelayRound BalancerSteering::nextRound(std::map<std::string, int> delays, ServerPings before,
                                                         std::shared_ptr<const EngineContext::TagSet> tags,
                                                         bool thisRun) {
    DelayRound round;
    round.next = before.withDelays(delays);
    round.changed = round.next.changesSince(before);
    round.before = std::move(before);
    if (thisRun) {
        const bool grows = !tags || std::any_of(delays.begin(), delays.end(),
                                                [&](const auto& entry) { return !tags->count(entry.first); });
        if (grows) {
            auto grown = tags ? std::make_shared<EngineContext::TagSet>(*tags) : std::make_shared<EngineContext::TagSet>();
            for (const auto& [tag, delay] : delays) grown->insert(tag);
            round.tags = std::move(grown);
        }
    }
    round.tagsBefore = std::move(tags);
    round.delays = std::move(delays);
    return round;
}

BalancerSteering::BalancerSteering(EngineContext& context) : _context(context) {}

void BalancerSteering::startPingUpdates() {
    _pingTimer.reset();
    startDetached(_context.lifetime, [this] { return updatePings(); }, "delay poll");
    if (_context.disposed()) return;
    const auto interval = _context.config.pingInterval();
    _pingTimer = _context.clock->schedule(interval, interval, [this] {
        startDetached(_context.lifetime, [this] { return updatePings(); }, "delay poll");
    });
}

void BalancerSteering::stopPingUpdates() {
    _pingTimer.reset();
    _context.lastBalancerTarget.reset();
}

QCoro::Task<void> BalancerSteering::updatePings() {
    auto& ctx = _context;
    const auto port = ctx.state().apiPort();
    const auto key = ctx.currentKeyFromStore();
    if (!port || !key) co_return;
    const auto alive = ctx.lifetime.token();
    const auto session = ctx.session;
    // A list not steered before (a refreshed key) gets its tags on the pool.
    server_facts::FactsPtr facts = server_facts::known(key->vlessStatics());
    if (!facts) {
        auto making = offLoop([list = key->vlessStatics()] { return server_facts::of(list); });
        facts = co_await std::move(making);
        // A round that outlived its engine or its run asks nothing more.
        if (!alive || ctx.disposed() || session != ctx.session || ctx.state().apiPort() != port) co_return;
    }
    std::unique_ptr<XrayObservatoryClient> client;
    std::exception_ptr failure;
    DelayRound round;
    try {
        client = ctx.xrayApi->openObservatory(*port);
        auto delays = co_await client->fetchDelays();
        if (!alive) throw EngineGone();
        // A round walks every server: where the store holds the pings apart,
        // the next pings and tags are made on the pool from what the loop
        // holds now, and only handed back.
        const bool thisRun = ctx.state().apiPort() == port && session == ctx.session;
        auto tags = thisRun ? ctx.sessionTags : nullptr;
        if (ctx.keyStore.holdsPingsApart()) {
            auto making = offLoop([delays = std::move(delays), before = ctx.keyStore.pings(key->id()),
                                   tags = std::move(tags), thisRun, list = server_facts::tagsOf(facts)]() mutable {
                DelayRound made = nextRound(std::move(delays), std::move(before), std::move(tags), thisRun);
                // The sync and the screens read the new pings by the list's
                // index: each tag is looked up here, and kept with them.
                made.next.byIndex(list);
                return made;
            });
            round = co_await std::move(making);
            if (!alive) throw EngineGone();
        } else {
            round = nextRound(std::move(delays), ServerPings(), std::move(tags), thisRun);
        }
        // Tags of one run must not enter the tag set of the next; a set
        // replaced meanwhile is not overwritten by one made from the old.
        if (round.tags && ctx.state().apiPort() == port && session == ctx.session &&
            ctx.sessionTags == round.tagsBefore)
            ctx.sessionTags = round.tags;
        // Pings changed meanwhile (another round, a key's refresh) take the
        // delays afresh, on the loop.
        if (!ctx.keyStore.holdsPingsApart() ||
            (round.changed && !ctx.keyStore.replacePings(key->id(), round.before, round.next)))
            ctx.keyStore.updatePings(key->id(), round.delays);
        co_await syncBalancerTarget();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && alive) ctx.logger.warning("Failed to fetch observatory delays: " + errorText(failure));
    // One entry per server of the run: freed on the pool.
    releaseOffLoop(std::move(round));
    if (client) co_await shutdownQuietly(*client);
}

void BalancerSteering::warnOnce(const std::string& key, const std::string& text) {
    _context.warnOnce(key, text);
}

QCoro::Task<bool> BalancerSteering::overrideBalancer(int port, std::string tag) {
    const auto alive = _context.lifetime.token();
    std::unique_ptr<XrayRoutingClient> client;
    std::exception_ptr failure;
    try {
        client = _context.xrayApi->openRouting(port);
        co_await client->overrideTarget(std::move(tag));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && alive) _context.logger.warning("Failed to override balancer: " + errorText(failure));
    if (client) co_await shutdownQuietly(*client);
    co_return !failure && alive.alive();
}

void BalancerSteering::showLocation(const VlessStatic& server) {
    const auto& shown = _context.state().currentLocation();
    if (shown && shown->staticLink() == server.staticLink()) return;
    _context.setState(_context.state().withCurrentLocation(server));
}

QCoro::Task<void> BalancerSteering::showActualLocation(VpnKey key) {
    auto& ctx = _context;
    const auto port = ctx.state().apiPort();
    if (!port) co_return;
    const auto alive = ctx.lifetime.token();
    const auto session = ctx.session;
    auto target = ctx.lastBalancerTarget;
    if (!target && !ctx.state().currentLocation()) {
        std::unique_ptr<XrayRoutingClient> client;
        std::exception_ptr failure;
        try {
            client = ctx.xrayApi->openRouting(*port);
            target = co_await client->fetchTarget();
        } catch (...) {
            failure = std::current_exception();
        }
        if (client) co_await shutdownQuietly(*client);
        if (!alive) co_return;
        if (failure) {
            target.reset();
            ctx.logger.warning("Не удалось узнать цель балансировщика: " + errorText(failure));
        }
        // What the balancer of an earlier run used says nothing about this one.
        if (session != ctx.session) co_return;
    }
    if (!target) co_return;
    const VlessStaticList& servers = key.vlessStatics();
    const server_facts::FactsPtr facts = server_facts::of(servers);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (facts->tags[i] == *target) {
            showLocation(servers[i]);
            co_return;
        }
    }
}

bool BalancerSteering::isDeadTarget(const std::string& tag, const VpnKey& key, const ServerPings& pings) const {
    if (!_context.inSession(tag)) return true;
    // By the tags made once for the list: a key can hold many thousands.
    const VlessStaticList& servers = key.vlessStatics();
    const server_facts::FactsPtr facts = server_facts::of(servers);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (facts->tags[i] != tag) continue;
        const auto measured = pings.find(tag);
        const auto ping = measured ? measured : servers[i].ping();
        return !ping || *ping >= VlessStatic::kDeadPing;
    }
    return true;
}

void BalancerSteering::dropActiveConnections() {
    _context.logger.info("Сброс активных соединений");
    startDetached(_context.lifetime, [this] { return resetActiveConnections(); }, "resetActiveConnections");
}

QCoro::Task<void> BalancerSteering::resetActiveConnections() {
    const auto alive = _context.lifetime.token();
    const auto reset = co_await caught(_context.vpnService.resetActiveConnections());
    if (!reset && alive) _context.logger.warning("Failed to reset active connections: " + errorText(reset.error()));
}

QCoro::Task<void> BalancerSteering::syncBalancerTarget() {
    auto& ctx = _context;
    if (_syncing || ctx.applyingLocation) co_return;
    const auto port = ctx.state().apiPort();
    const auto key = ctx.currentKeyFromStore();
    // Only servers in Xray's configuration can be steered to: an override to
    // any other tag makes Xray drop every connection.
    if (!port || !key || !EngineContext::hasUsableServer(*key)) co_return;
    const auto alive = ctx.lifetime.token();
    FlagGuard guard(_syncing, alive);
    const auto session = ctx.session;
    const auto locationChanges = ctx.locationChanges;
    // A choice made meanwhile, or an answer about an earlier run, outdates this sync.
    auto outdated = [&] { return !alive || session != ctx.session || locationChanges != ctx.locationChanges; };

    const auto pin = EngineContext::manualLocation(*key);
    if (pin && ctx.inSession(*pin)) {
        const auto tag = pin->tag();
        if (ctx.lastBalancerTarget == tag) {
            showLocation(*pin);
            co_return;
        }
        // Refused once in this run: the pin is shown as stored until its drop lands.
        if (ctx.pinDropAsked(*key)) {
            showLocation(*pin);
            co_return;
        }
        const bool overridden = co_await overrideBalancer(*port, tag);
        if (outdated()) co_return;
        if (overridden) {
            ctx.lastBalancerTarget = tag;
            showLocation(*pin);
            ctx.logger.info("Ручная локация: " + quoted(pin->title()));
        } else {
            ctx.dropManualSelection(*key, engine_text::kReasonSwitchFailed);
        }
        co_return;
    }
    if (pin && !EngineContext::usable(*pin)) {
        ctx.warnUnusable(*pin);
    } else if (pin) {
        warnOnce("unappliable:" + pin->tag(),
                 "Выбранной локации " + quoted(pin->title()) +
                     " нет в конфиге текущей сессии — до переподключения работает автолокация");
    } else if (key->currentVlessStatic()) {
        ctx.dropManualSelection(*key, engine_text::kReasonVanished);
    }

    // The servers are looked at in place, by the tags made once for the
    // list: a key can hold many thousands.
    const ServerPings pings = ctx.keyStore.pings(key->id());
    const VlessStaticList& servers = key->vlessStatics();
    const server_facts::FactsPtr facts = server_facts::of(servers);
    // The pings by index: each tag is looked up once per list, not per round.
    const ServerPings::ByIndex measured = pings.byIndex(server_facts::tagsOf(facts));
    auto candidate = [&](std::size_t i) { return ctx.inSession(*facts, i); };
    auto pingAt = [&](std::size_t i) { return measured.pingOf(i, servers[i]); };
    // The first candidate, and whether any has a ping: as a rule both are
    // among the first few servers.
    std::optional<std::size_t> first;
    bool anyPing = false;
    for (std::size_t i = 0; i < servers.size() && !anyPing; ++i) {
        if (!candidate(i)) continue;
        if (!first) first = i;
        anyPing = pingAt(i).has_value();
    }
    if (!first) {
        warnOnce(std::string(kSessionDisjointKey),
                 "Ни одного сервера ключа нет в конфиге текущей сессии — автолокация оставлена на прежней цели");
        co_await showActualLocation(*key);
        co_return;
    }
    if (!anyPing) co_return;
    // The key's priority target among the candidates.
    const VlessStatic* best = priorityTarget(servers, pingAt, candidate);
    const std::optional<VlessStatic> target = pings.appliedTo(best ? *best : servers[*first]);
    const auto tag = target->tag();
    if (ctx.lastBalancerTarget == tag) {
        showLocation(*target);
        co_return;
    }
    const auto previous = ctx.lastBalancerTarget;
    if (!co_await overrideBalancer(*port, tag)) co_return;
    if (outdated()) co_return;
    ctx.lastBalancerTarget = tag;
    showLocation(*target);
    if (previous && isDeadTarget(*previous, *key, pings)) dropActiveConnections();
    const auto priority = target->autoPriority() ? std::to_string(*target->autoPriority()) : std::string("—, первый сервер");
    ctx.logger.info("Автолокация (приоритет " + priority + "): " + quoted(target->title()));
}

}  // namespace tovra
