/*
 * Checks the notifier that holds the split tunneling state: its loading, the order in which
 * operations store and publish, and what remains after failed, overlapping or abandoned work. The
 * store's writes and the notifier's publications go into one journal, so their order can be
 * compared directly. Results are compared as one line of text, both in memory and as loaded by a
 * second notifier from the same folder. Tests of timing hold reads or writes back and release them
 * once the work overlaps or its holder is gone. Separate tests cover how a bypassed site is
 * widened to its domain group.
 */
#include "async/start_detached.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/testing/log_sinks_scope.h"
#include "journal_storage.h"
#include "tovra_vpn/presentation/providers/domain_groups.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

namespace tovra {
namespace {

using test::runLoopUntil;
using test::runTask;
using Strings = std::vector<std::string>;
using N = SplitTunnelingNotifier;

// Brackets keep an empty list visible as [], and two items give [a.exe,b.exe].
std::string joined(const Strings& list) {
    std::string out;
    for (const auto& item : list) out += (out.empty() ? "" : ",") + item;
    return "[" + out + "]";
}

// The map is walked in key order, so the text does not depend on the order in which entries were
// added.
std::string joined(const std::map<std::string, std::string>& map) {
    std::string out;
    for (const auto& [key, value] : map) out += (out.empty() ? "" : ",") + key + "=" + value;
    return "{" + out + "}";
}

// Every field in one line, to compare a state with what the store gives back.
std::string summary(const SplitTunnelingState& s) {
    std::ostringstream out;
    // Booleans print as 0 or 1. The mode is not part of the line, so tests that care about it
    // check it directly.
    out << "enabled=" << s.enabled << " apply=" << s.applyImmediately << " intro=" << s.introSeen
        << " ra=" << joined(s.routedApps) << " ba=" << joined(s.bypassedApps) << " rs=" << joined(s.routedSites)
        << " bs=" << joined(s.bypassedSites) << " icons=" << joined(s.appIcons) << " labels=" << joined(s.appLabels);
    return out.str();
}

class SplitTunnelingTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshStore();
        // Joins tag and message with a space and drops the remaining arguments, so an expected
        // line reads "SplitTun ...".
        _logs.emplace([this](std::string_view tag, std::string_view message, std::string_view, std::string_view) {
            _log.push_back(std::string(tag) + " " + std::string(message));
        });
    }
    void TearDown() override {
        // The table test disposes its notifiers itself and leaves the last one here, so dispose
        // has to accept a second call.
        if (_notifier) _notifier->dispose();
        _logs.reset();
    }

    // An empty store in a folder of its own.
    void freshStore() {
        // Replacing the pointer deletes the earlier folder along with its files, so a notifier
        // from an earlier round should be disposed by then.
        _dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(_dir->isValid());
        _storage = std::make_shared<test::JournalStorage>(_dir->path());
    }

    // The data source inside the journaling store. Tests use it to seed entries before a notifier
    // loads and to look at what was stored.
    StorageDataSourceImpl& raw() { return _storage->store(); }

    // A loaded holder whose later writes and publications join the journal.
    N& holder() {
        // The order matters: the load is awaited and the journal cleared before the listener is
        // added, so that seeding and loading leave no trace and a test sees only its own
        // operation.
        _notifier = N::create(_storage);
        runTask(_notifier->loaded());
        _storage->journal.clear();
        // Uses the same journal as the writes, which is what allows a check such as "set key,
        // publish".
        _notifier->addListener([this](const SplitTunnelingState*, const SplitTunnelingState&) {
            _storage->journal.push_back("publish");
        });
        return *_notifier;
    }

    // What a holder of a new process loads from the file.
    SplitTunnelingState reloaded() {
        // A data source of its own over the same folder shares no memory with the tested one, so
        // the result shows what really reached the file.
        auto fresh = N::create(std::make_shared<StorageDataSourceImpl>(_dir->path()));
        runTask(fresh->loaded());
        // Copied before the notifier is disposed and released.
        auto state = fresh->state();
        fresh->dispose();
        return state;
    }

    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<test::JournalStorage> _storage;
    std::shared_ptr<N> _notifier;
    std::optional<LogSinksScope> _logs;
    std::vector<std::string> _log;
};

TEST_F(SplitTunnelingTest, FreshStoreLoadsEverythingOff) {
    auto& h = holder();
    EXPECT_EQ(summary(h.state()), "enabled=0 apply=0 intro=0 ra=[] ba=[] rs=[] bs=[] icons={} labels={}");
    EXPECT_FALSE(h.state().mode.has_value());
    EXPECT_TRUE(_storage->journal.empty());
}

// Stores most keys in a form other than their natural one. The text " TRUE " and the number 7 both
// read as true, and the list "c.exe, d.exe" is split at the comma and trimmed.
TEST_F(SplitTunnelingTest, LoadReadsEveryStoredKeyTolerantly) {
    runTask(raw().setString(N::kEnabledKey, " TRUE "));
    runTask(raw().setInt(N::kApplyImmediatelyKey, 7));
    runTask(raw().setString(N::kModeKey, "bypass"));
    runTask(raw().setString(N::kRoutedAppsKey, "c.exe, d.exe"));
    runTask(raw().setStringList(N::kBypassedAppsKey, {"a.exe", "B.exe"}));
    // A list may also be stored as the text of a JSON array.
    runTask(raw().setString(N::kRoutedSitesKey, R"(["r.org"])"));
    runTask(raw().setStringList(N::kBypassedSitesKey, {"x.com"}));
    runTask(raw().setBool(N::kIntroSeenKey, true));
    // Valid JSON but not an object, so the icons come out empty and the load goes on.
    runTask(raw().setString(N::kAppIconsKey, "[1, 2]"));
    // Entries are judged one by one: B.exe has a number for a label and is skipped, while its two
    // neighbours are kept.
    runTask(raw().setString(N::kAppLabelsKey, R"({"a.exe":"Alpha","B.exe":5,"c.exe":"Gamma"})"));

    auto& h = holder();
    EXPECT_EQ(summary(h.state()),
              "enabled=1 apply=1 intro=1 ra=[c.exe,d.exe] ba=[a.exe,B.exe] rs=[r.org] bs=[x.com] icons={} "
              "labels={a.exe=Alpha,c.exe=Gamma}");
    EXPECT_EQ(h.state().mode, "bypass");
    EXPECT_TRUE(h.state().hasApps());
    EXPECT_TRUE(h.state().hasSites());
    // Searched for rather than compared with the whole log, so other lines may stand beside it.
    EXPECT_NE(std::find(_log.begin(), _log.end(),
                        std::string("SplitTun split-tunneling-app-labels: 1 entries without a text value skipped")),
              _log.end());
}

// Each operation: what it stores, in order, and where it publishes; the
// state it publishes is what the store gives back to a new process.
TEST_F(SplitTunnelingTest, OperationsStoreThenPublish) {
    // The preset runs before the notifier is created and so does not show in the journal; the
    // journal field lists only what the operation itself causes.
    struct Case {
        const char* name;
        std::function<void(StorageDataSourceImpl&)> preset;
        std::function<QCoro::Task<void>(N&)> operation;
        Strings journal;
        std::string state;
    };
    // gone.exe has an icon but is in no list, so pruning has something to drop from the icons even
    // when no app is removed. The labels have no such entry: after adding n.exe only the icon
    // cache is stored again.
    const auto appsOnly = [](StorageDataSourceImpl& s) {
        runTask(s.setBool(N::kEnabledKey, true));
        runTask(s.setStringList(N::kBypassedAppsKey, {"a.exe"}));
        runTask(s.setString(N::kAppIconsKey, R"({"a.exe":"QQ==","gone.exe":"Rw=="})"));
        runTask(s.setString(N::kAppLabelsKey, R"({"a.exe":"Alpha"})"));
    };
    // All four lists are filled and both caches match the apps exactly, so they are rewritten only
    // if an app is really removed.
    const auto mixed = [](StorageDataSourceImpl& s) {
        runTask(s.setBool(N::kEnabledKey, true));
        runTask(s.setStringList(N::kBypassedAppsKey, {"a.exe"}));
        runTask(s.setStringList(N::kRoutedAppsKey, {"c.exe"}));
        runTask(s.setStringList(N::kBypassedSitesKey, {"x.com", "y.com"}));
        runTask(s.setStringList(N::kRoutedSitesKey, {"r.org"}));
        runTask(s.setString(N::kAppIconsKey, R"({"a.exe":"QQ==","c.exe":"Qw=="})"));
        runTask(s.setString(N::kAppLabelsKey, R"({"a.exe":"Alpha","c.exe":"Gamma"})"));
    };
    const auto sitesOnly = [](StorageDataSourceImpl& s) {
        runTask(s.setBool(N::kEnabledKey, true));
        runTask(s.setStringList(N::kBypassedSitesKey, {"x.com"}));
    };
    const auto nothing = [](StorageDataSourceImpl&) {};
    const std::string set = "set ";
    // Lists are written before the switch, and the switch before the first publication, so
    // removing the last bypassed entry is announced together with the switch going off. Pruned
    // caches follow with a second publication. Moving an entry stores both lists, the bypassed one
    // first, even if one is unchanged, as when n.exe is added to the routed apps. The switch goes
    // off only when a removal leaves nothing bypassed: clearing the sites while a.exe remains
    // keeps it on, and turning it on with empty lists is allowed. Setting an icon prunes nothing,
    // so gone.exe stays.
    const Case cases[] = {
        {"enable with empty lists", nothing, [](N& n) { return n.setEnabled(true); },
         {set + N::kEnabledKey, "publish"}, "enabled=1 apply=0 intro=0 ra=[] ba=[] rs=[] bs=[] icons={} labels={}"},
        {"disable", sitesOnly, [](N& n) { return n.setEnabled(false); }, {set + N::kEnabledKey, "publish"},
         "enabled=0 apply=0 intro=0 ra=[] ba=[] rs=[] bs=[x.com] icons={} labels={}"},
        {"apply immediately", nothing, [](N& n) { return n.setApplyImmediately(true); },
         {set + N::kApplyImmediatelyKey, "publish"},
         "enabled=0 apply=1 intro=0 ra=[] ba=[] rs=[] bs=[] icons={} labels={}"},
        {"intro seen", nothing, [](N& n) { return n.markIntroSeen(); }, {set + N::kIntroSeenKey, "publish"},
         "enabled=0 apply=0 intro=1 ra=[] ba=[] rs=[] bs=[] icons={} labels={}"},
        {"intro seen again writes nothing",
         [](StorageDataSourceImpl& s) { runTask(s.setBool(N::kIntroSeenKey, true)); },
         [](N& n) { return n.markIntroSeen(); }, {},
         "enabled=0 apply=0 intro=1 ra=[] ba=[] rs=[] bs=[] icons={} labels={}"},
        {"last bypassed app removed by list: off, caches pruned", appsOnly,
         [](N& n) { return n.setBypassedApps({}); },
         {set + N::kBypassedAppsKey, set + N::kEnabledKey, "publish", set + N::kAppIconsKey, set + N::kAppLabelsKey,
          "publish"},
         "enabled=0 apply=0 intro=0 ra=[] ba=[] rs=[] bs=[] icons={} labels={}"},
        {"apps added: only the shrunk cache is stored", appsOnly,
         [](N& n) { return n.setBypassedApps({"a.exe", "n.exe"}); },
         {set + N::kBypassedAppsKey, "publish", set + N::kAppIconsKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[] ba=[a.exe,n.exe] rs=[] bs=[] icons={a.exe=QQ==} labels={a.exe=Alpha}"},
        {"last bypassed site removed by list: off", sitesOnly, [](N& n) { return n.setBypassedSites({}); },
         {set + N::kBypassedSitesKey, set + N::kEnabledKey, "publish"},
         "enabled=0 apply=0 intro=0 ra=[] ba=[] rs=[] bs=[] icons={} labels={}"},
        {"sites cleared while apps stay: still on", mixed, [](N& n) { return n.setBypassedSites({}); },
         {set + N::kBypassedSitesKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[c.exe] ba=[a.exe] rs=[r.org] bs=[] icons={a.exe=QQ==,c.exe=Qw==} "
         "labels={a.exe=Alpha,c.exe=Gamma}"},
        {"routed app to bypassed keeps switch and caches", mixed, [](N& n) { return n.setAppBypass("c.exe", true); },
         {set + N::kBypassedAppsKey, set + N::kRoutedAppsKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[] ba=[a.exe,c.exe] rs=[r.org] bs=[x.com,y.com] icons={a.exe=QQ==,c.exe=Qw==} "
         "labels={a.exe=Alpha,c.exe=Gamma}"},
        {"unknown app appended to routed", mixed, [](N& n) { return n.setAppBypass("n.exe", false); },
         {set + N::kBypassedAppsKey, set + N::kRoutedAppsKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[c.exe,n.exe] ba=[a.exe] rs=[r.org] bs=[x.com,y.com] "
         "icons={a.exe=QQ==,c.exe=Qw==} labels={a.exe=Alpha,c.exe=Gamma}"},
        {"bypassed site to routed", mixed, [](N& n) { return n.setSiteBypass("x.com", false); },
         {set + N::kBypassedSitesKey, set + N::kRoutedSitesKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[c.exe] ba=[a.exe] rs=[r.org,x.com] bs=[y.com] icons={a.exe=QQ==,c.exe=Qw==} "
         "labels={a.exe=Alpha,c.exe=Gamma}"},
        {"last app removed: off, caches pruned", appsOnly, [](N& n) { return n.removeApps({"a.exe"}); },
         {set + N::kBypassedAppsKey, set + N::kRoutedAppsKey, set + N::kEnabledKey, "publish", set + N::kAppIconsKey,
          set + N::kAppLabelsKey, "publish"},
         "enabled=0 apply=0 intro=0 ra=[] ba=[] rs=[] bs=[] icons={} labels={}"},
        {"app removed while sites stay: on, its caches pruned", mixed,
         [](N& n) { return n.removeApps({"a.exe", "c.exe"}); },
         {set + N::kBypassedAppsKey, set + N::kRoutedAppsKey, "publish", set + N::kAppIconsKey,
          set + N::kAppLabelsKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[] ba=[] rs=[r.org] bs=[x.com,y.com] icons={} labels={}"},
        {"sites removed never touch the caches", mixed, [](N& n) { return n.removeSites({"x.com", "r.org"}); },
         {set + N::kBypassedSitesKey, set + N::kRoutedSitesKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[c.exe] ba=[a.exe] rs=[] bs=[y.com] icons={a.exe=QQ==,c.exe=Qw==} "
         "labels={a.exe=Alpha,c.exe=Gamma}"},
        {"last site removed: off", sitesOnly, [](N& n) { return n.removeSites({"x.com"}); },
         {set + N::kBypassedSitesKey, set + N::kRoutedSitesKey, set + N::kEnabledKey, "publish"},
         "enabled=0 apply=0 intro=0 ra=[] ba=[] rs=[] bs=[] icons={} labels={}"},
        {"icon set", appsOnly, [](N& n) { return n.setAppIcon("a.exe", "Qg=="); }, {set + N::kAppIconsKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[] ba=[a.exe] rs=[] bs=[] icons={a.exe=Qg==,gone.exe=Rw==} labels={a.exe=Alpha}"},
        {"label added", appsOnly, [](N& n) { return n.setAppLabel("b.exe", "Beta"); },
         {set + N::kAppLabelsKey, "publish"},
         "enabled=1 apply=0 intro=0 ra=[] ba=[a.exe] rs=[] bs=[] icons={a.exe=QQ==,gone.exe=Rw==} "
         "labels={a.exe=Alpha,b.exe=Beta}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order is fixed: a new folder, then the preset, then the notifier that loads it.
        freshStore();
        c.preset(raw());
        auto& h = holder();
        runTask(c.operation(h));
        EXPECT_EQ(_storage->journal, c.journal);
        EXPECT_EQ(summary(h.state()), c.state);
        // What was published must equal what a restart would load, so a change that was published
        // but not stored fails here.
        EXPECT_EQ(summary(reloaded()), c.state);
        // The listener looks up the fixture's current store when called, so a late publication
        // would otherwise land in the journal of the next case.
        h.dispose();
    }
}

// Setting the bypass of an app writes the bypassed list and then the routed one. The second write
// is refused, so the first stays in the file, nothing is published and the state in memory keeps
// its empty list.
TEST_F(SplitTunnelingTest, FailedWriteEndsTheOperationUnpublishedAndKeepsEarlierWrites) {
    auto& h = holder();
    _storage->failingKeys = {N::kRoutedAppsKey};
    EXPECT_THROW(runTask(h.setAppBypass("a.exe", true)), std::runtime_error);
    EXPECT_EQ(_storage->journal, Strings{std::string("set ") + N::kBypassedAppsKey});
    EXPECT_TRUE(h.state().bypassedApps.empty());
    EXPECT_EQ(reloaded().bypassedApps, Strings{"a.exe"});

    // The next operation runs as usual.
    _storage->failingKeys.clear();
    // Succeeds only if the failed operation did not block the ones that come after it.
    runTask(h.setEnabled(true));
    EXPECT_TRUE(h.state().enabled);
}

// Starts six changes before any write can finish. Each has to build on the result of the one
// before: if the second began from the published state, still empty, it would store only b.exe and
// lose a.exe.
TEST_F(SplitTunnelingTest, OverlappingChangesOfOneListKeepEveryChange) {
    auto& h = holder();
    _storage->holdWrites = true;
    auto first = h.setAppBypass("a.exe", true);
    auto second = h.setAppBypass("b.exe", true);
    auto third = h.setBypassedSites({"x.com"});
    // Routing y.com also stores the bypassed list, so it has to see the x.com of the change before
    // it; working from the old empty list it would wipe that entry.
    auto fourth = h.setSiteBypass("y.com", false);
    auto label = h.setAppLabel("a.exe", "Alpha");
    // Both labels share one stored map, so the same rule applies to the caches.
    auto otherLabel = h.setAppLabel("b.exe", "Beta");
    _storage->holdWrites = false;
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    runTask(std::move(fourth));
    runTask(std::move(label));
    runTask(std::move(otherLabel));
    const std::string expected =
        "enabled=0 apply=0 intro=0 ra=[] ba=[a.exe,b.exe] rs=[y.com] bs=[x.com] icons={} labels={a.exe=Alpha,b.exe=Beta}";
    EXPECT_EQ(summary(h.state()), expected);
    EXPECT_EQ(summary(reloaded()), expected);
}

// A change made during the load has to wait for it. Built on the initial empty list it would store
// only b.exe and overwrite the a.exe already in the file.
TEST_F(SplitTunnelingTest, AChangeBeforeTheLoadEndsBuildsOnTheStoredLists) {
    runTask(raw().setStringList(N::kBypassedAppsKey, {"a.exe"}));
    runTask(raw().setBool(N::kEnabledKey, true));
    _storage->holdReads = true;
    // Created directly, because holder() waits for the load, which cannot end while reads are
    // held.
    _notifier = N::create(_storage);
    auto change = _notifier->setAppBypass("b.exe", true);
    auto loaded = _notifier->loaded();
    _storage->holdReads = false;
    runTask(std::move(change));
    runTask(std::move(loaded));
    EXPECT_EQ(_notifier->state().bypassedApps, (Strings{"a.exe", "b.exe"}));
    EXPECT_TRUE(_notifier->state().enabled);
    EXPECT_EQ(reloaded().bypassedApps, (Strings{"a.exe", "b.exe"}));
}

TEST_F(SplitTunnelingTest, ProviderKeepsOneHolderOverTheContainersStore) {
    runTask(raw().setStringList(N::kBypassedSitesKey, {"x.com"}));
    ProviderContainer container({storageProvider.overrideWithValue(_storage)});
    auto& holder = container.notifier(splitTunnelingProvider);
    // Equal addresses show that the container hands out one notifier and does not build another on
    // each request.
    EXPECT_EQ(&holder, &container.notifier(splitTunnelingProvider));
    // The provider returns before the load has ended, so the stored site can be expected only
    // after this wait.
    runTask(holder.loaded());
    EXPECT_EQ(container.read(splitTunnelingProvider).bypassedSites, Strings{"x.com"});
}

// Expansion returns the group's own spelling, so the domains must be in lower case and without
// repeats for the lists expected below to hold.
TEST(DomainGroupsTest, OneGroupOfElevenLowerCaseDomains) {
    ASSERT_EQ(DomainGroups::groups().size(), 1u);
    const auto& group = DomainGroups::groups().front();
    EXPECT_EQ(group.size(), 11u);
    for (const auto& domain : group) {
        EXPECT_EQ(QString::fromStdString(domain).toLower().toStdString(), domain);
        EXPECT_EQ(std::count(group.begin(), group.end(), domain), 1);
    }
}

TEST(DomainGroupsTest, Expand) {
    const Strings group = DomainGroups::groups().front();
    // Keeps the order of the group, since the expected lists are compared element by element.
    const auto groupWithout = [&](std::set<std::string> left) {
        Strings out;
        for (const auto& d : group)
            if (!left.count(d)) out.push_back(d);
        return out;
    };
    const auto plus = [](Strings head, const Strings& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        Strings bypassed, routed, expected;
    };
    // An entry in the group or a subdomain of it brings in the whole group, placed right after the
    // entry: m.vk.com is followed by all eleven domains. Matching ignores case but stops at dots,
    // so notvk.com does not match. VK.com keeps its spelling and vk.com is still added. A routed
    // domain is left out of the result, but only itself: routing m.vk.com leaves vk.com in place.
    // A routed entry still widens, so M.VK.COM with m.vk.com routed gives the group without the
    // entry.
    const Case cases[] = {
        {{}, {"vk.com", "x.com"}, {}},
        {{"example.org"}, {}, {"example.org"}},
        {{"example.org", "example.org"}, {}, {"example.org"}},
        {{"vk.com"}, {}, group},
        {{"vkuseraudio.net"}, {}, plus({"vkuseraudio.net"}, groupWithout({"vkuseraudio.net"}))},
        {{"m.vk.com"}, {}, plus({"m.vk.com"}, group)},
        {{"cdn.x.userapi.com"}, {}, plus({"cdn.x.userapi.com"}, group)},
        {{"VK.com"}, {}, plus({"VK.com"}, group)},
        {{"notvk.com", "vk.com.evil.example"}, {}, {"notvk.com", "vk.com.evil.example"}},
        {{"m.vk.com"}, {"VK.COM"}, plus({"m.vk.com"}, groupWithout({"vk.com"}))},
        {{"vk.com", "example.org"}, {"m.vk.com", "vk.me", "Example.org"}, groupWithout({"vk.me"})},
        {{"M.VK.COM", "a.org"}, {"m.vk.com"}, plus(group, {"a.org"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.bypassed) + " / " + joined(c.routed));
        EXPECT_EQ(DomainGroups::expand(c.bypassed, c.routed), c.expected);
    }
}

// Waiting work must not keep the notifier alive, publish after its disposal or begin new writes.
// The two cases stop it at the load and at a write.
TEST_F(SplitTunnelingTest, WorkStillWaitingWhenTheHolderGoesDoesNothingAfterwards) {
    struct Case {
        const char* name;
        bool loadWaits;  // else a change waits for its write
    };
    for (const Case c : {Case{"load waiting for a read", true}, Case{"change waiting for a write", false}}) {
        freshStore();
        // Set before the notifier is created, so that its load stops at a read.
        _storage->holdReads = c.loadWaits;
        // Held in a local variable and not in the fixture, so that this is the only owner and the
        // reset below really lets it go.
        std::shared_ptr<N> h = N::create(_storage);
        if (!c.loadWaits) {
            runTask(h->loaded());
            // Set after the load, so that only the write of the change is held.
            _storage->holdWrites = true;
        }
        int published = 0;
        h->addListener([&](const SplitTunnelingState*, const SplitTunnelingState&) { ++published; });
        // Started without waiting: the change waits behind the load, or at its write.
        startDetached(h->setEnabled(true), "test change");
        const std::weak_ptr<N> watched = h;
        h->dispose();
        h.reset();
        // The work is still suspended at this point; if it held a strong reference to the
        // notifier, the weak pointer would not have expired.
        EXPECT_TRUE(watched.expired()) << c.name << ": its waiting work kept the holder";
        // Lets the suspended work resume with its notifier already destroyed.
        _storage->holdReads = false;
        _storage->holdWrites = false;
        // The work ends once it lets go of the store.
        EXPECT_TRUE(runLoopUntil([&] { return _storage.use_count() == 1; })) << c.name;
        // Checked only once the work has let go of the store, when no late publication can follow.
        EXPECT_EQ(published, 0) << c.name;
        // A write already under way ends; a change that had not begun writes nothing.
        EXPECT_EQ(runTask(raw().getBool(N::kEnabledKey)), c.loadWaits ? std::nullopt : std::optional(true)) << c.name;
    }
}

}  // namespace
}  // namespace tovra
