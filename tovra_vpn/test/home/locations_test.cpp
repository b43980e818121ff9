// The server list: what it derives, and driven with clicks over the real
// holders: search, folding, and moving the connection to a server.
#include "home_fixture.h"

#include "async/start_detached.h"
#include "config/server_facts.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/interface_language.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_list_model.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_list_view.h"
#include "tovra_vpn/presentation/mobile/screens/locations/locations_screen.h"

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QThreadPool>

#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::test {
namespace {

const AppLocalizations& texts() { return AppLocalizations::of(); }



QStringList describe(const std::vector<LocationList::Row>& rows) {
    QStringList out;
    for (const auto& row : rows) {
        if (row.kind == LocationList::Row::header) {
            out << QString("[%1%2]").arg(row.groupKey, row.expanded ? " open" : "");
        } else {
            out << QString::fromStdString(row.location->title());
        }
    }
    return out;
}

TEST(LocationListRows, GroupsFilterAndFold) {
    const std::vector<VlessStatic> servers = {
        place("Germany 1", {.group = "Ultra"}), place("France 1"),        place("Best", {.group = " autoloca "}),
        place("Italy 1", {.group = "ultra"}),   place("Germany 2", {.group = "Ultra "}), place("Spain 1", {.group = "  "}),
    };
    // Markers differing in capitals are two groups; a blank marker is "no group".
    EXPECT_EQ(describe(LocationList::rows(servers, {}, false)),
              (QStringList{"Best", "[Ultra]", "[__none__]", "[ultra]"}));
    EXPECT_EQ(describe(LocationList::rows(servers, {"Ultra"}, false)),
              (QStringList{"Best", "[Ultra open]", "Germany 1", "Germany 2", "[__none__]", "[ultra]"}));
    // While searching every group is open; the search reads titles only.
    const auto found = LocationList::filter(servers, "GERMANY");
    EXPECT_EQ(describe(LocationList::rows(found, {}, true)), (QStringList{"[Ultra open]", "Germany 1", "Germany 2"}));
    EXPECT_TRUE(LocationList::filter(servers, "ultra").empty());
    EXPECT_EQ(LocationList::filter(servers, "germany ").size(), 2u);
    EXPECT_EQ(LocationList::filter({place("Germany 1"), place("Germany1")}, "germany ").size(), 1u);
}

TEST(LocationListRows, ScreenKeyAndCard) {
    const VlessStatic a = place("Germany 1", {.ping = 40});
    const VlessStatic b = place("France 1", {.ping = 20});
    const VpnKey first = keyWith("first", {a, b});
    const VpnKey pinned = keyWith("pinned", {a, b}, a);
    VpnKeysState keys;
    keys.keys = {first, pinned};
    keys.defaultKeyId = "pinned";
    // The first key of the list, not the default one.
    EXPECT_EQ(LocationList::screenKey(keys, VpnConnectionState())->id(), "first");
    VpnConnectionState::Fields f;
    f.status = VpnConnectionStatus::connected;
    f.currentKey = keyWith("pinned", {});
    const VpnConnectionState connected(f);
    EXPECT_EQ(LocationList::screenKey(keys, connected)->vlessStatics().size(), 2u);

    const auto automatic = LocationList::card(VpnConnectionState(), first);
    EXPECT_TRUE(automatic.automatic);
    ASSERT_TRUE(automatic.shown);
    EXPECT_EQ(automatic.shown->title(), "Germany 1");  // the first server without measured priorities
    const auto manual = LocationList::card(VpnConnectionState(), pinned);
    EXPECT_FALSE(manual.automatic);
    EXPECT_EQ(manual.shown->title(), "Germany 1");
    EXPECT_FALSE(LocationList::card(VpnConnectionState(), keyWith("none", {})).shown);
    // The automatic choice shown is one Xray takes, never a refused server ahead of it.
    const VlessStatic refused = a.withPublicKey(std::nullopt);
    const auto usableOnly = LocationList::card(VpnConnectionState(), keyWith("mixed", {refused, b}));
    ASSERT_TRUE(usableOnly.shown);
    EXPECT_EQ(usableOnly.shown->title(), "France 1");
    EXPECT_FALSE(LocationList::card(VpnConnectionState(), keyWith("refused", {refused})).shown);
}

// The rows of the list's model, as describe() writes them.
QStringList describe(const LocationListModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto& entry = model.entry(row);
        if (entry.kind == LocationListModel::header) {
            out << QString("[%1%2]").arg(model.group(entry.group).key, model.expanded(entry.group) ? " open" : "");
        } else if (entry.kind == LocationListModel::server) {
            out << QString::fromStdString(model.servers()[std::size_t(entry.server)].title());
        } else {
            EXPECT_EQ(row, model.rowCount() - 1) << "the closing row ends the list";
        }
    }
    return out;
}

// The model, changed step by step (folding, narrowing and widening
// searches, a search while folding), shows what the plain derivation of
// the whole list shows after each step.
TEST(LocationListModel, FollowsTheRowsOfTheWholeListStepByStep) {
    const std::vector<VlessStatic> servers = {
        place("Germany 1", {.group = "Ultra"}), place("France 1"),        place("Best", {.group = " autoloca "}),
        place("Italy 1", {.group = "ultra"}),   place("Germany 2", {.group = "Ultra "}), place("Spain 1", {.group = "  "}),
        place("Germany 3", {.group = "basic"}),
    };
    LocationListModel model;
    model.setServers(servers);
    QSet<QString> expanded;
    QString query;
    struct Step {
        enum { toggle, search } what;
        QString value;
    };
    for (const Step& step : {Step{Step::toggle, "Ultra"}, Step{Step::search, "GER"}, Step{Step::search, "germany "},
                             Step{Step::search, "germany 2"}, Step{Step::search, "g"}, Step{Step::toggle, "basic"},
                             Step{Step::search, ""}, Step{Step::toggle, "Ultra"}, Step{Step::search, "zzz"},
                             Step{Step::search, ""}}) {
        if (step.what == Step::toggle) {
            model.toggleGroup(step.value);
            if (expanded.contains(step.value)) expanded.remove(step.value);
            else expanded.insert(step.value);
        } else {
            model.setQuery(step.value);
            query = step.value;
        }
        SCOPED_TRACE(("after " + QString(step.what == Step::toggle ? "toggle " : "search ") + step.value).toStdString());
        EXPECT_EQ(describe(model), describe(LocationList::rows(LocationList::filter(servers, query), expanded,
                                                               !query.isEmpty())));
    }
}

// Servers listed in runs of one group, the automatic one and none among
// them, and a group named again after others, form the groups the plain
// derivation of the whole list forms.
TEST(LocationListModel, RunsOfOneGroupFormTheGroupsOfTheWholeList) {
    const std::vector<std::vector<VlessStatic>> lists = {
        {place("Germany 1", {.group = "ultra"}), place("Germany 2", {.group = "ultra"}),
         place("Best 1", {.group = "autoloca"}), place("Best 2", {.group = "autoloca"}), place("France 1"),
         place("France 2"), place("Germany 3", {.group = "ultra"}), place("Italy 1", {.group = " basic"}),
         place("Italy 2", {.group = "basic"}), place("Best 3", {.group = " autoloca "})},
        {place("France 1"), place("Germany 1", {.group = "ultra"}), place("France 2"), place("France 3", {.group = ""}),
         place("France 4", {.group = "  "})},
    };
    for (const auto& servers : lists) {
        SCOPED_TRACE(servers.front().title() + " first");
        LocationListModel model;
        model.setServers(servers);
        QSet<QString> expanded;
        for (const QString& key : {QString("ultra"), QString("basic"), QString(LocationList::kNoGroupKey)}) {
            model.toggleGroup(key);
            expanded.insert(key);
        }
        EXPECT_EQ(describe(model), describe(LocationList::rows(servers, expanded, false)));
    }
}

// A search resets the rows only when it shows other rows than before: a
// longer word that hides no server leaves the view its layout, which over a
// long list costs more than the filter itself.
TEST(LocationListModel, ASearchThatShowsTheSameRowsKeepsThem) {
    const std::vector<VlessStatic> servers = {place("Germany 1", {.group = "ultra"}),
                                              place("Germany 2", {.group = "ultra"}),
                                              place("France 1", {.group = "basic"})};
    LocationListModel model;
    model.setServers(servers);
    model.toggleGroup("ultra");
    model.toggleGroup("basic");
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    struct Step {
        QString query;
        QStringList shown;
        bool reset;
    };
    const QStringList all = {"[ultra open]", "Germany 1", "Germany 2", "[basic open]", "France 1"};
    const QStringList germany = {"[ultra open]", "Germany 1", "Germany 2"};
    for (const Step& step : {Step{"a", all, false}, Step{"", all, false}, Step{"g", germany, true},
                             Step{"GE", germany, false}, Step{"germany ", germany, false},
                             Step{"germany 2", {"[ultra open]", "Germany 2"}, true}, Step{"germany", germany, true},
                             Step{"1", {"[ultra open]", "Germany 1", "[basic open]", "France 1"}, true},
                             Step{"", all, true}}) {
        SCOPED_TRACE(step.query.toStdString());
        resets.clear();
        model.setQuery(step.query);
        EXPECT_EQ(describe(model), step.shown);
        EXPECT_EQ(resets.size(), step.reset ? 1 : 0);
        EXPECT_EQ(model.searching(), !step.query.isEmpty());
    }
}

// A search over titles of other scripts, one of which grows when lower-cased
// ("İ" is two letters then), finds what the plain derivation finds.
TEST(LocationListModel, ASearchFindsTitlesOfAnyScript) {
    const std::vector<VlessStatic> servers = {place("İzmir 1", {.group = "ultra"}), place("Москва 1", {.group = "ultra"}),
                                              place("Straße 2", {.group = "ultra"}), place("Zürich 2", {.group = "ultra"})};
    LocationListModel model;
    model.setServers(servers);
    for (const QString& query : {QString("МОСК"), QString("zmir"), QString("ß"), QString("2"), QString("zü"),
                                 QString("a 1")}) {
        SCOPED_TRACE(query.toStdString());
        model.setQuery(query);
        EXPECT_EQ(describe(model), describe(LocationList::rows(LocationList::filter(servers, query), {}, true)));
    }
}

// The titles a search compares, made on the pool when typing starts, serve
// only the list they were made for: a list of other titles that replaces
// it meanwhile is searched by its own; a model gone meanwhile takes none.
TEST(LocationListModel, TitlesMadeOnThePoolServeOnlyTheirList) {
    const std::vector<VlessStatic> first = {place("Germany 1", {.group = "ultra"}),
                                            place("France 1", {.group = "ultra"})};
    std::vector<VlessStatic> sameTitles = first;
    for (auto& s : sameTitles) {
        VlessStatic::Fields f = s.fields();
        f.port = 8443;
        s = VlessStatic(f);
    }
    const std::vector<VlessStatic> otherTitles = {place("Norway 1", {.group = "ultra"}),
                                                  place("Spain 1", {.group = "ultra"})};
    auto handBack = [] {
        for (int i = 0; i < 2; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::sendPostedEvents();
        }
    };
    struct Case {
        const char* name;
        std::optional<std::vector<VlessStatic>> meanwhile;
        QString query;
        QStringList shown;
    };
    for (const Case& c : {Case{"the same list", std::nullopt, "germany", {"[ultra open]", "Germany 1"}},
                          Case{"the same titles elsewhere", sameTitles, "france", {"[ultra open]", "France 1"}},
                          Case{"other titles", otherTitles, "spain", {"[ultra open]", "Spain 1"}}}) {
        SCOPED_TRACE(c.name);
        LocationListModel model;
        model.setServers(first);
        model.prepareSearch();
        if (c.meanwhile) model.setServers(*c.meanwhile);
        handBack();
        model.setQuery(c.query);
        EXPECT_EQ(describe(model), c.shown);
    }
    auto gone = std::make_unique<LocationListModel>();
    gone->setServers(first);
    gone->prepareSearch();
    gone.reset();
    handBack();
}

// New delays keep the rows and report just the rows whose delay changed; a
// new server rebuilds them; a new selection repaints without rebuilding.
TEST(LocationListModel, ADelayChangeReportsOnlyItsRows) {
    std::vector<VlessStatic> servers = {place("Germany 1", {.group = "ultra", .ping = 30}),
                                        place("France 1", {.group = "ultra"}), place("Italy 1", {.group = "ultra"}),
                                        place("Spain 1", {.group = "basic"})};
    LocationListModel model;
    model.setServers(servers);
    model.toggleGroup("ultra");
    ASSERT_EQ(describe(model), (QStringList{"[ultra open]", "Germany 1", "France 1", "Italy 1", "[basic]"}));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    servers[1] = servers[1].withPing(99999);
    servers[2] = servers[2].withPing(12);
    servers[3] = servers[3].withPing(40);  // folded: nothing shown changes
    model.setServers(servers);
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 2);
    EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 3);
    EXPECT_EQ(model.index(2).data(LocationListModel::DelayRole).toLongLong(), 99999);
    EXPECT_EQ(model.index(3).data(LocationListModel::DelayRole).toLongLong(), 12);
    // The same delays again report nothing.
    changes.clear();
    model.setServers(std::vector<VlessStatic>(servers));
    EXPECT_EQ(changes.size(), 0);

    model.setSelectedTag(servers[2].tag());
    EXPECT_EQ(resets.size(), 0);
    EXPECT_TRUE(model.index(3).data(LocationListModel::SelectedRole).toBool());
    EXPECT_FALSE(model.index(1).data(LocationListModel::SelectedRole).toBool());

    servers.push_back(place("Norway 1", {.group = "ultra"}));
    model.setServers(servers);
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(describe(model), (QStringList{"[ultra open]", "Germany 1", "France 1", "Italy 1", "Norway 1", "[basic]"}));
}

// A round that changes rows all over a long list is reported as one run from
// its first changed row to its last, where the view would measure each run.
TEST(LocationListModel, ARoundOfManyScatteredChangesIsOneReport) {
    std::vector<VlessStatic> servers;
    for (int i = 0; i < 2 * int(LocationListModel::kMostRuns) + 4; ++i)
        servers.push_back(place("Germany " + std::to_string(i + 1), {.group = "ultra"}));
    const VlessStaticList list(servers);
    server_facts::of(list);
    struct Row {
        const char* name;
        std::size_t runs;  // every other server changes, from the second
        std::vector<std::pair<int, int>> reported;
    };
    std::vector<std::pair<int, int>> each;
    for (int run = 0; run < int(LocationListModel::kMostRuns); ++run) each.emplace_back(2 + 2 * run, 2 + 2 * run);
    const int past = 2 + 2 * int(LocationListModel::kMostRuns);
    const Row rows[] = {
        {"as many runs as are reported apart", LocationListModel::kMostRuns, each},
        {"one more: a single report", LocationListModel::kMostRuns + 1, {{2, past}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LocationListModel model;
        model.setServers(list);
        model.toggleGroup("ultra");
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        std::map<std::string, int> delays;
        for (std::size_t run = 0; run < row.runs; ++run) delays[servers[1 + 2 * run].tag()] = 40;
        model.setPings(ServerPings().withDelays(delays));
        std::vector<std::pair<int, int>> reported;
        for (const QList<QVariant>& change : changes)
            reported.emplace_back(change[0].value<QModelIndex>().row(), change[1].value<QModelIndex>().row());
        EXPECT_EQ(reported, row.reported);
        EXPECT_EQ(model.index(past).data(LocationListModel::DelayRole).toLongLong(), row.runs > LocationListModel::kMostRuns ? 20 : 0);
    }
}

// A change reported over a long list makes the view measure only the rows
// it shows; it measured every row reported.
TEST(LocationListView, AChangeOverALongListMeasuresOnlyTheRowsShown) {
    struct Counting : QStyledItemDelegate {
        mutable int measured = 0;
        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
            ++measured;
            return {100, 20};
        }
    };
    QStringList rows;
    for (int i = 0; i < 2000; ++i) rows << QString::number(i);
    QStringListModel model(rows);
    LocationListView view([](const QModelIndex&) {});
    Counting delegate;
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    view.resize(120, 100);
    view.show();
    QCoreApplication::processEvents();
    delegate.measured = 0;
    emit model.dataChanged(model.index(0), model.index(1999), {Qt::DisplayRole});
    EXPECT_LT(delegate.measured, 100);
    // Rows all below those shown are not measured one by one.
    delegate.measured = 0;
    emit model.dataChanged(model.index(1000), model.index(1999), {Qt::DisplayRole});
    EXPECT_LT(delegate.measured, 10);
}

// A delay round, held apart from the servers: the rows stay, the servers
// are the same objects, and only the shown rows whose delay differs from
// what they showed are reported, in runs. A measured delay stands before
// the one a server carries; a folded row is not reported.
TEST(LocationListModel, ADelayRoundReportsOnlyTheShownRowsWhoseDelayChanged) {
    const std::vector<VlessStatic> servers = {
        place("Germany 1", {.group = "ultra", .ping = 30}), place("France 1", {.group = "ultra"}),
        place("Italy 1", {.group = "ultra"}), place("Norway 1", {.group = "ultra"}),
        place("Spain 1", {.group = "basic"})};
    auto tagOf = [&](const char* title) {
        for (const auto& s : servers)
            if (s.title() == title) return s.tag();
        ADD_FAILURE() << title;
        return std::string();
    };
    // With the list's tags known (as where the list was made) or still coming.
    for (const bool tagsKnown : {false, true}) {
        SCOPED_TRACE(tagsKnown ? "tags known" : "tags still coming");
        LocationListModel model;
        const VlessStaticList list(servers);
        if (tagsKnown) server_facts::of(list);
        model.setServers(list);
        model.toggleGroup("ultra");
        ASSERT_EQ(describe(model),
                  (QStringList{"[ultra open]", "Germany 1", "France 1", "Italy 1", "Norway 1", "[basic]"}));
        const VlessStatic* held = &model.servers().front();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        struct Round {
            const char* name;
            // Delays by title; none: what was measured is forgotten.
            std::optional<std::map<std::string, int>> delays;
            std::vector<std::pair<int, int>> reported;
            // The delay each row of ultra shows after the round, -1 for none.
            std::vector<std::int64_t> shown;
        };
        const std::vector<Round> rounds = {
            {"two shown rows and a folded one",
             std::map<std::string, int>{{"France 1", 40}, {"Italy 1", 24}, {"Spain 1", 50}},
             {{2, 3}},
             {30, 20, 12, -1}},
            {"the same delays again",
             std::map<std::string, int>{{"France 1", 40}, {"Italy 1", 24}},
             {},
             {30, 20, 12, -1}},
            {"a measured delay equal to the one carried, and one new",
             std::map<std::string, int>{{"Germany 1", 60}, {"Norway 1", 10}},
             {{4, 4}},
             {30, 20, 12, 5}},
            {"rows apart",
             std::map<std::string, int>{{"Germany 1", 2}, {"Italy 1", 99999999}},
             {{1, 1}, {3, 3}},
             {1, 20, 99999999, 5}},
            {"forgotten: back to the delays carried", std::nullopt, {{1, 4}}, {30, -1, -1, -1}},
        };
        ServerPings pings;
        for (const Round& round : rounds) {
            SCOPED_TRACE(round.name);
            changes.clear();
            if (round.delays) {
                std::map<std::string, int> byTag;
                for (const auto& [title, delay] : *round.delays)
                    byTag[tagOf(title.c_str())] = delay;
                pings = pings.withDelays(byTag);
            } else {
                pings = ServerPings();
            }
            model.setPings(pings);
            std::vector<std::pair<int, int>> reported;
            for (const QList<QVariant>& change : changes) {
                reported.emplace_back(change[0].value<QModelIndex>().row(), change[1].value<QModelIndex>().row());
                EXPECT_EQ(change[2].value<QList<int>>(), QList<int>{LocationListModel::DelayRole});
            }
            EXPECT_EQ(reported, round.reported);
            for (int row = 1; row <= 4; ++row) {
                const QVariant delay = model.index(row).data(LocationListModel::DelayRole);
                EXPECT_EQ(delay.isValid() ? delay.toLongLong() : -1, round.shown[std::size_t(row - 1)]) << row;
            }
            EXPECT_EQ(resets.size(), 0);
            EXPECT_EQ(&model.servers().front(), held);
        }

        // The same rows over servers of which one now dials elsewhere: its row
        // shows what its own tag measured (nothing), the others keep theirs.
        pings = pings.withDelays({{tagOf("Germany 1"), 80}, {tagOf("France 1"), 40}});
        model.setPings(pings);
        changes.clear();
        std::vector<VlessStatic> moved = servers;
        moved[1] = moved[1].withAddress("elsewhere.example");
        model.setServers(moved);
        EXPECT_EQ(resets.size(), 0);
        ASSERT_EQ(changes.size(), 1);
        EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 2);
        EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 2);
        EXPECT_FALSE(model.index(2).data(LocationListModel::DelayRole).isValid());
        EXPECT_EQ(model.index(1).data(LocationListModel::DelayRole).toLongLong(), 40);
    }
}

// The rows reported by a spy, as first and last row of each run.
std::vector<std::pair<int, int>> reportedRuns(const QSignalSpy& changes, int role) {
    std::vector<std::pair<int, int>> runs;
    for (const QList<QVariant>& change : changes) {
        runs.emplace_back(change[0].value<QModelIndex>().row(), change[1].value<QModelIndex>().row());
        EXPECT_EQ(change[2].value<QList<int>>(), QList<int>{role});
    }
    return runs;
}

// A tap publishes the same servers again, carrying the delays measured, and
// moves the selection; a delay round brings new delays. Each reports only
// the rows whose look changed, and what changes nothing reports nothing,
// with the list's tags known (as where the list was made) or still coming.
TEST(LocationListModel, ATapAndARoundReportOnlyTheRowsWhoseLookChanged) {
    for (const bool tagsKnown : {true, false}) {
        SCOPED_TRACE(tagsKnown ? "tags known" : "tags still coming");
        const std::vector<VlessStatic> servers = {
            place("Germany 1", {.group = "ultra", .ping = 30}), place("France 1", {.group = "ultra"}),
            place("Italy 1", {.group = "ultra"}), place("Norway 1", {.group = "ultra", .ping = 7}),
            place("Spain 1", {.group = "basic"})};
        const VlessStaticList list(servers);
        if (tagsKnown) server_facts::of(list);
        LocationListModel model;
        model.setServers(list);
        model.toggleGroup("ultra");
        ASSERT_EQ(describe(model).mid(2, 3), (QStringList{"France 1", "Italy 1", "Norway 1"}));
        ServerPings pings = ServerPings().withDelays({{servers[1].tag(), 40}, {servers[2].tag(), 24}});
        model.setPings(pings);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        struct Step {
            const char* name;
            std::function<void()> act;
            int role;
            std::vector<std::pair<int, int>> reported;
        };
        const std::vector<Step> steps = {
            {"the same servers carrying what was measured",
             [&] { model.setServers(pings.appliedTo(keyWith("k", servers)).vlessStatics()); }, LocationListModel::DelayRole,
             {}},
            {"a carried ping changed where none is measured",
             [&] {
                 std::vector<VlessStatic> next = servers;
                 next[3] = next[3].withPing(9);
                 next[2] = next[2].withPing(1);  // measured: looks the same
                 model.setServers(next);
             },
             LocationListModel::DelayRole, {{4, 4}}},
            {"a pin", [&] { model.setSelectedTag(servers[1].tag()); }, LocationListModel::SelectedRole, {{2, 2}}},
            {"the same pin again", [&] { model.setSelectedTag(servers[1].tag()); }, LocationListModel::SelectedRole, {}},
            {"another pin", [&] { model.setSelectedTag(servers[3].tag()); }, LocationListModel::SelectedRole,
             {{2, 2}, {4, 4}}},
            {"enable auto", [&] { model.setSelectedTag(std::nullopt); }, LocationListModel::SelectedRole, {{4, 4}}},
            {"a round with one change",
             [&] {
                 pings = pings.withDelays({{servers[1].tag(), 40}, {servers[2].tag(), 26}});
                 model.setPings(pings);
             },
             LocationListModel::DelayRole, {{3, 3}}},
            {"a round with no change",
             [&] {
                 pings = pings.withDelays({{servers[1].tag(), 41}, {servers[2].tag(), 26}});
                 model.setPings(pings);
             },
             LocationListModel::DelayRole, {}},
            {"a round of a folded row only",
             [&] {
                 pings = pings.withDelays({{servers[4].tag(), 3}});
                 model.setPings(pings);
             },
             LocationListModel::DelayRole, {}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            changes.clear();
            step.act();
            EXPECT_EQ(reportedRuns(changes, step.role), step.reported);
            EXPECT_EQ(resets.size(), 0);
        }
        EXPECT_EQ(model.index(3).data(LocationListModel::DelayRole).toLongLong(), 13);
        EXPECT_EQ(model.index(4).data(LocationListModel::DelayRole).toLongLong(), 9);
        EXPECT_FALSE(model.index(2).data(LocationListModel::SelectedRole).toBool());
    }
}

// A saved key's servers carry the pings measured so far and share the
// list's facts: the rows stay, and only the rows whose shown delay changed
// are reported, here those measured in a round the list was not handed yet.
TEST(LocationListModel, TheServersSavedWithTheirPingsKeepTheRows) {
    const std::vector<VlessStatic> servers = {
        place("Germany 1", {.group = "ultra", .ping = 30}), place("France 1", {.group = "ultra"}),
        place("Italy 1", {.group = "ultra"}), place("Spain 1", {.group = "basic"})};
    const VpnKey key = keyWith("k", servers);
    server_facts::of(key.vlessStatics());
    LocationListModel model;
    model.setServers(key.vlessStatics());
    model.toggleGroup("ultra");
    const ServerPings pings = ServerPings().withDelays({{servers[1].tag(), 40}});
    model.setPings(pings);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    const VpnKey saved =
        server_facts::withPings(key, pings.withDelays({{servers[0].tag(), 50}, {servers[2].tag(), 24}}));
    ASSERT_EQ(server_facts::known(saved.vlessStatics()), server_facts::known(key.vlessStatics()));
    model.setServers(saved.vlessStatics());

    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(reportedRuns(changes, LocationListModel::DelayRole), (std::vector<std::pair<int, int>>{{1, 1}, {3, 3}}));
    EXPECT_EQ(describe(model), (QStringList{"[ultra open]", "Germany 1", "France 1", "Italy 1", "[basic]"}));
    EXPECT_EQ(&model.servers(), &saved.vlessStatics().items());
    const std::vector<qlonglong> shown = {model.index(1).data(LocationListModel::DelayRole).toLongLong(),
                                          model.index(2).data(LocationListModel::DelayRole).toLongLong(),
                                          model.index(3).data(LocationListModel::DelayRole).toLongLong()};
    EXPECT_EQ(shown, (std::vector<qlonglong>{25, 20, 12}));
}

// A refresh that moves servers between groups, with the same titles and
// count, shows them under their new groups at once.
TEST(LocationListModel, ARefreshThatMovesAServerToAnotherGroupRegroupsIt) {
    const std::vector<VlessStatic> before = {place("Germany 1", {.group = "ultra"}), place("France 1", {.group = "ultra"}),
                                             place("Italy 1", {.group = "basic"})};
    struct Case {
        const char* name;
        std::size_t moved;
        std::optional<std::string> group;
    };
    const std::vector<Case> cases = {
        {"to another group", 1, "basic"},
        {"to a new group", 0, "pro"},
        {"out of any group", 2, std::nullopt},
        {"into the automatic group", 1, "autoloca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocationListModel model;
        model.setServers(before);
        model.toggleGroup("ultra");
        std::vector<VlessStatic> after = before;
        after[c.moved] = after[c.moved].withGroup(c.group);
        model.setServers(after);
        EXPECT_EQ(describe(model), describe(LocationList::rows(after, QSet<QString>{QStringLiteral("ultra")}, false)));
    }
}

class LocationsTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        world.service->connectScript = {FakeVpnService::event(VpnStatusEvent::kConnecting),
                                        FakeVpnService::event(VpnStatusEvent::kConnected, 4100, "k1")};
        storeKeys({keyWith("k1", {place("Germany 1", {.group = "ultra", .ping = 30}), place("France 1", {.group = "ultra", .ping = 99998}),
                                  place("Italy 1", {.group = "basic", .ping = 99999}), place("Spain 1", {.group = "basic"})})});
        runTask(connection().connect(*keysState().keyById("k1")));
        ASSERT_TRUE(waitForStatus(VpnConnectionStatus::connected));
        open("/locations");
        ASSERT_TRUE(runLoopUntil([&] { return screen() != nullptr; }));
    }
    LocationsScreen* screen() const { return qobject_cast<LocationsScreen*>(navigator->currentPage()); }
    QStringList shown() const { return describe(screen()->shownRows()); }
    void type(const QString& text) {
        auto* edit = screen()->searchField()->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        QTest::keyClicks(edit, text);
        // The list filters after a pause in typing.
        time->advance(LocationsScreen::kSearchPause);
    }
    void tapRow(const QModelIndex& row) { HomeTest::tapRow(screen()->list(), row); }
    void openGroup(const QString& key) {
        tapRow(screen()->groupHeader(key));
        ASSERT_TRUE(runLoopUntil([&] { return screen()->shownRows().size() > 2; }));
    }
};

TEST_F(LocationsTest, SearchNarrowsAndGroupsFold) {
    EXPECT_EQ(shown(), (QStringList{"[ultra]", "[basic]"}));
    tapRow(screen()->groupHeader("ultra"));
    ASSERT_TRUE(runLoopUntil([&] { return shown() == QStringList({"[ultra open]", "Germany 1", "France 1", "[basic]"}); }));
    tapRow(screen()->groupHeader("ultra"));
    ASSERT_TRUE(runLoopUntil([&] { return shown() == QStringList({"[ultra]", "[basic]"}); }));
    type("ital");
    ASSERT_TRUE(runLoopUntil([&] { return shown() == QStringList({"[basic open]", "Italy 1"}); }));
    EXPECT_EQ(screen()->query(), "ital");
}

TEST_F(LocationsTest, TheCardShowsTheServerInUseAndAutomaticModeHasNoButton) {
    ASSERT_NE(screen()->card(), nullptr);
    EXPECT_EQ(screen()->enableAutoButton(), nullptr);
}

TEST_F(LocationsTest, AServerOfTheRunningConnectionAppliesAtOnce) {
    openGroup("ultra");
    tapRow(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] {
        const auto key = keysState().keyById("k1");
        return key && key->currentVlessStatic() && key->currentVlessStatic()->title() == "France 1";
    }));
    EXPECT_EQ(alert(), nullptr);
    ASSERT_TRUE(runLoopUntil([&] { return connectionState().currentLocation() &&
                                          connectionState().currentLocation()->title() == "France 1"; }));
    // Manual mode: the card offers the way back to the automatic choice.
    ASSERT_TRUE(runLoopUntil([&] { return screen()->enableAutoButton() && screen()->enableAutoButton()->isVisible(); }));
    tap(screen()->enableAutoButton());
    ASSERT_TRUE(runLoopUntil([&] { return !keysState().keyById("k1")->currentVlessStatic(); }));
    ASSERT_TRUE(runLoopUntil([&] { return screen()->enableAutoButton() == nullptr; }));
}

// The way back to the automatic choice is as wide as its caption: the whole
// caption is drawn, raised and pressed, in each language.
TEST_F(LocationsTest, TheEnableAutoButtonShowsItsWholeCaption) {
    openGroup("ultra");
    tapRow(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] { return screen()->enableAutoButton() != nullptr; }));
    for (const char* code : {"en", "ar", "my"}) {
        SCOPED_TRACE(code);
        applyInterfaceLanguage(*scope, code);
        ASSERT_TRUE(runLoopUntil([&] { return screen()->enableAutoButton() != nullptr; }));
        runLoopFor(std::chrono::milliseconds(20));
        auto* button = qobject_cast<PixelActionButton*>(screen()->enableAutoButton());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), texts().enableAuto());
        const QFont font = AppFonts::buttonLabel(14);
        const qreal needed = ShrinkToFitText::textWidth(button->text(), font);
        EXPECT_EQ(button->width(), button->sizeHint().width());
        // At the card's end, 15 px from its edge, in either direction.
        const QRect placed(button->mapTo(screen()->card(), QPoint()), button->size());
        if (QString(code) == "ar")
            EXPECT_EQ(placed.left(), 15);
        else
            EXPECT_EQ(screen()->card()->width() - 1 - placed.right(), 15);
        for (const bool pressed : {false, true}) {
            SCOPED_TRACE(pressed ? "pressed" : "raised");
            button->setDown(pressed);
            EXPECT_GE(button->captionRect().width(), needed);
            // The ink spans the whole caption, not a shortened one.
            const QImage shot = grabImage(*button);
            const QRect content = button->contentRect();
            int first = shot.width(), last = -1;
            for (int x = content.left(); x <= content.right(); ++x)
                for (int y = content.top(); y <= content.bottom(); ++y)
                    if (qGray(shot.pixel(x, y)) < 0x80) {
                        first = std::min(first, x);
                        last = std::max(last, x);
                    }
            // Drawn unsmoothed, a glyph's partly covered edge pixel stays
            // blank at either end; a shortened caption loses whole glyphs.
            EXPECT_GE(last - first + 1, QFontMetricsF(font).tightBoundingRect(button->text()).width() - 4);
        }
        button->setDown(false);
    }
}

TEST_F(LocationsTest, AServerOutsideTheConnectionAsksToReconnect) {
    // A server added to the key after the connection came up.
    VpnKey grown = *keysState().keyById("k1");
    std::vector<VlessStatic> servers = grown.vlessStatics();
    servers.push_back(place("Norway 1", {.group = "ultra", .ping = 10}));
    runTask(world.keys().updateKey(grown.withStatics(servers)));
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1").isValid(); }));
    const std::size_t connects = world.service->connectCalls.size();

    tapRow(screen()->serverRow("Norway 1"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().locationReconnectRequired());
    clickAlertButton(texts().cancelAction());
    ASSERT_TRUE(waitForNoAlert());
    runLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(world.service->connectCalls.size(), connects);

    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1").isValid(); }));
    tapRow(screen()->serverRow("Norway 1"));
    clickAlertButton(texts().reconnectAction());
    ASSERT_TRUE(runLoopUntil([&] { return world.service->connectCalls.size() == connects + 1; }));
    ASSERT_TRUE(waitForStatus(VpnConnectionStatus::connected));
    const auto pin = keysState().keyById("k1")->currentVlessStatic();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->title(), "Norway 1");
}

// A server Xray would not take is refused where it is picked: the error is
// shown over the list, nothing is pinned and no reconnect is offered.
TEST_F(LocationsTest, AnUnusableServerIsRefusedWithTheErrorAndNoReconnect) {
    VpnKey grown = *keysState().keyById("k1");
    std::vector<VlessStatic> servers = grown.vlessStatics();
    servers.push_back(place("Norway 1", {.group = "ultra", .ping = 10}).withPublicKey(std::nullopt));
    runTask(world.keys().updateKey(grown.withStatics(servers)));
    // Over the home tab, as the location bar opens it: the connection's errors show from there.
    open("/home");
    startDetached(navigator->push("/locations"), "test locations");
    ASSERT_TRUE(runLoopUntil([&] { return screen() != nullptr && screen()->isVisible(); }));
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1").isValid(); }));
    const std::size_t connects = world.service->connectCalls.size();

    tapRow(screen()->serverRow("Norway 1"));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().vpnErrorChangeLocationFailed());
    EXPECT_FALSE(keysState().keyById("k1")->currentVlessStatic());
    EXPECT_EQ(world.service->connectCalls.size(), connects);
    EXPECT_NE(screen(), nullptr);
    EXPECT_FALSE(connectionState().currentLocation() && connectionState().currentLocation()->title() == "Norway 1");
}

// A stored pin Xray cannot take is not what the connection steers by: the
// screen shows the automatic choice, with no row chosen and no way "back" to
// automatic, as the engine runs.
TEST_F(LocationsTest, AStoredPinXrayCannotTakeIsShownAsTheAutomaticChoice) {
    const VpnKey key = *keysState().keyById("k1");
    const VlessStatic refused = place("Norway 1", {.group = "ultra", .ping = 10}).withPublicKey(std::nullopt);
    std::vector<VlessStatic> servers = key.vlessStatics();
    servers.push_back(refused);
    ASSERT_FALSE(runTask(world.keys().updateKey(key.withStatics(servers).withCurrentVlessStatic(refused))));
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1").isValid(); }));
    EXPECT_EQ(screen()->enableAutoButton(), nullptr);
    EXPECT_NE(screen()->cardTitle(), "Norway 1");
    for (const char* title : {"Germany 1", "France 1", "Norway 1"})
        EXPECT_FALSE(screen()->serverRow(title).data(LocationListModel::SelectedRole).toBool()) << title;
}

// A tap stores its pin once, through the connection: a refresh that lands
// while the balancer is switched keeps its servers.
TEST_F(LocationsTest, ATapStoresItsPinOnceAndKeepsWhatChangedMeanwhile) {
    openGroup("ultra");
    world.xray->overrideGate.hold();
    const std::size_t writes = world.repository->updateGate.calls();
    tapRow(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] { return world.xray->overrideGate.waiting() == 1; }));
    EXPECT_EQ(world.repository->updateGate.calls(), writes + 1);
    world.repository->refresh = [](const VpnKey& k) {
        std::vector<VlessStatic> servers = k.vlessStatics();
        servers.push_back(place("Norway 1", {.group = "ultra"}));
        return KeyResult{k.withStatics(servers, testNow()), nullptr};
    };
    ASSERT_FALSE(runTask(world.keys().refreshKey(*keysState().keyById("k1"))));
    world.xray->overrideGate.releaseAll();
    ASSERT_TRUE(
        runLoopUntil([&] { return world.xray->overrideGate.waiting() == 0 && world.xray->openClients() == 0; }));
    runLoopFor(std::chrono::milliseconds(30));

    EXPECT_EQ(world.repository->updateGate.calls(), writes + 1);
    for (const VpnKey& stored : {*keysState().keyById("k1"), world.repository->stored.at(0)}) {
        EXPECT_EQ(stored.vlessStatics().size(), 5u);
        ASSERT_TRUE(stored.currentVlessStatic());
        EXPECT_EQ(stored.currentVlessStatic()->title(), "France 1");
    }
}

TEST_F(LocationsTest, TwoQuickPicksLeaveTheLater) {
    openGroup("ultra");
    tapRow(screen()->groupHeader("basic"));
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Germany 1").isValid() && screen()->serverRow("Spain 1").isValid(); }));
    world.xray->overrideGate.hold();
    // The first change steers Xray and waits there; the next two queue, and
    // the earlier of them is overtaken.
    tapRow(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] { return world.xray->overrideGate.waiting() == 1; }));
    const std::string spainTag = place("Spain 1", {.group = "basic"}).tag();
    tapRow(screen()->serverRow("Spain 1"));
    tapRow(screen()->serverRow("Germany 1"));
    world.xray->overrideGate.hold(false);
    world.xray->overrideGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] {
        const auto pin = keysState().keyById("k1")->currentVlessStatic();
        return pin && pin->title() == "Germany 1";
    }));
    runLoopFor(std::chrono::milliseconds(50));
    for (const auto& target : world.xray->overrideTargets()) EXPECT_NE(target, spainTag);
    EXPECT_EQ(keysState().keyById("k1")->currentVlessStatic()->title(), "Germany 1");
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(LocationsTest, AScreenLeftWhileAChangeIsPendingDropsItsOutcome) {
    VpnKey grown = *keysState().keyById("k1");
    std::vector<VlessStatic> servers = grown.vlessStatics();
    servers.push_back(place("Norway 1", {.group = "ultra", .ping = 10}));
    runTask(world.keys().updateKey(grown.withStatics(servers)));
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1").isValid(); }));
    world.xray->overrideGate.hold();
    tapRow(screen()->serverRow("France 1"));
    ASSERT_TRUE(runLoopUntil([&] { return world.xray->overrideGate.waiting() == 1; }));
    tapRow(screen()->serverRow("Norway 1"));
    navigator->go("/keys");
    world.xray->overrideGate.hold(false);
    world.xray->overrideGate.releaseAll();
    runLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(alert(), nullptr);
}

// One delay round: the rows stay and only the row whose delay changed is
// redrawn with it.
TEST_F(LocationsTest, ADelayRoundUpdatesOnlyTheRowsItChanges) {
    openGroup("ultra");
    QAbstractItemModel* model = screen()->list()->model();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    const QModelIndex germany = screen()->serverRow("Germany 1");
    ASSERT_TRUE(germany.isValid());
    world.keys().updatePings("k1", {{place("Germany 1", {.group = "ultra"}).tag(), 154}});
    ASSERT_TRUE(runLoopUntil([&] { return germany.data(LocationListModel::DelayRole).toLongLong() == 77; }));
    EXPECT_EQ(resets.size(), 0);
    // Germany's row alone (another round may have touched others meanwhile).
    bool alone = false;
    for (const QList<QVariant>& change : changes)
        alone = alone || (change[0].value<QModelIndex>() == germany && change[1].value<QModelIndex>() == germany);
    EXPECT_TRUE(alone);
    EXPECT_EQ(shown(), (QStringList{"[ultra open]", "Germany 1", "France 1", "[basic]"}));
}

// A delay round leaves the servers shown as the keys holder holds them (no
// copy of the key is made) and moves the card of the automatic choice to
// the best server Xray takes by the new delays.
TEST_F(LocationsTest, ADelayRoundKeepsTheKeyAndTheCardFollowsTheBestUsableServer) {
    openGroup("ultra");
    auto* model = qobject_cast<LocationListModel*>(screen()->list()->model());
    ASSERT_NE(model, nullptr);
    const VlessStatic* stored = &keysState().keyById("k1")->vlessStatics().front();
    ASSERT_EQ(&model->servers().front(), stored);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    const QModelIndex france = screen()->serverRow("France 1");
    world.keys().updatePings("k1", {{place("France 1", {.group = "ultra"}).tag(), 222}});
    ASSERT_TRUE(runLoopUntil([&] { return france.data(LocationListModel::DelayRole).toLongLong() == 111; }));
    EXPECT_EQ(&model->servers().front(), stored);
    EXPECT_EQ(resets.size(), 0);

    // Disconnected, the card shows the automatic choice itself.
    runTask(connection().disconnect());
    ASSERT_TRUE(waitForStatus(VpnConnectionStatus::disconnected));
    const VlessStatic germany = place("Germany 1", {.group = "ultra", .ping = 30}).withAutoPriority(1);
    const VlessStatic italy = place("Italy 1", {.group = "basic", .ping = 50}).withAutoPriority(1);
    // Refused by Xray: never the choice, however fast.
    const VlessStatic norway =
        place("Norway 1", {.group = "basic", .ping = 1}).withAutoPriority(1).withPublicKey(std::nullopt);
    runTask(world.keys().updateKey(keysState().keyById("k1")->withStatics({germany, italy, norway})));
    ASSERT_TRUE(runLoopUntil([&] { return screen()->cardTitle() == "Germany 1"; }));
    world.keys().updatePings("k1", {{italy.tag(), 20}, {norway.tag(), 2}});
    ASSERT_TRUE(runLoopUntil([&] { return screen()->cardTitle() == "Italy 1"; }));
    world.keys().updatePings("k1", {{italy.tag(), 99999999}});
    ASSERT_TRUE(runLoopUntil([&] { return screen()->cardTitle() == "Germany 1"; }));
    EXPECT_EQ(&model->servers().front(), &keysState().keyById("k1")->vlessStatics().front());
}

// The list holds the same widgets whatever number of servers it shows.
TEST_F(LocationsTest, TheListHasNoWidgetPerServer) {
    VpnKey key = *keysState().keyById("k1");
    std::vector<VlessStatic> servers = key.vlessStatics();
    for (int i = 0; i < 300; ++i) servers.push_back(place("Malta " + std::to_string(i), {.group = "ultra"}));
    runTask(world.keys().updateKey(key.withStatics(servers)));
    ASSERT_TRUE(runLoopUntil([&] { return screen()->shownRows().size() == 2; }));
    const auto widgets = screen()->findChildren<QWidget*>().size();
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->shownRows().size() == 304; }));
    runLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(screen()->findChildren<QWidget*>().size(), widgets);
}

// The open list lets go of a server list the key no longer has, and the
// closed one of everything it showed: its rows, tags and search, and its
// hold on the key's servers (some released on the pool).
TEST_F(LocationsTest, TheListLetsGoOfTheServersItNoLongerShows) {
    const VpnKey key = *keysState().keyById("k1");
    auto storeWith = [&](const std::string& title) {
        std::vector<VlessStatic> servers = key.vlessStatics();
        servers.push_back(place(title, {.group = "ultra", .ping = 10}));
        runTask(world.keys().updateKey(key.withStatics(servers)));
        return std::weak_ptr<const std::vector<VlessStatic>>(keysState().keyById("k1")->vlessStatics().shared());
    };
    const std::weak_ptr<const std::vector<VlessStatic>> first = storeWith("Norway 1");
    openGroup("ultra");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Norway 1").isValid(); }));
    type("1");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->query() == "1"; }));
    const std::weak_ptr<const std::vector<VlessStatic>> second = storeWith("Sweden 1");
    ASSERT_TRUE(runLoopUntil([&] { return screen()->serverRow("Sweden 1").isValid(); }));
    EXPECT_TRUE(runLoopUntil([&] { return first.expired(); }, std::chrono::seconds(30)));

    const QPointer<QAbstractItemModel> model = screen()->list()->model();
    navigator->go("/keys");
    ASSERT_TRUE(runLoopUntil([&] { return model.isNull(); }));
    storeWith("Poland 1");
    EXPECT_TRUE(runLoopUntil([&] { return second.expired(); }, std::chrono::seconds(30)));
}

// Typing filters once, after a pause: not at each character.
TEST_F(LocationsTest, TypingFiltersAfterAPause) {
    QSignalSpy resets(screen()->list()->model(), &QAbstractItemModel::modelReset);
    auto* edit = screen()->searchField()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, "ita");
    time->advance(LocationsScreen::kSearchPause - std::chrono::milliseconds(1));
    QTest::keyClicks(edit, "l");
    time->advance(LocationsScreen::kSearchPause - std::chrono::milliseconds(1));
    EXPECT_EQ(screen()->query(), "");
    EXPECT_EQ(shown(), (QStringList{"[ultra]", "[basic]"}));
    time->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(screen()->query(), "ital");
    EXPECT_EQ(shown(), (QStringList{"[basic open]", "Italy 1"}));
    EXPECT_EQ(resets.size(), 1);
}

// A press and a release on the same row taps it, as on a button; one that
// ends on another row taps nothing; Enter and Space tap the current row.
TEST_F(LocationsTest, ClicksAndKeysTapRowsAsButtonsDo) {
    QListView* list = screen()->list();
    list->doItemsLayout();
    const QPoint ultra = list->visualRect(screen()->groupHeader("ultra")).center();
    const QPoint basic = list->visualRect(screen()->groupHeader("basic")).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, ultra);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, basic);
    runLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(shown(), (QStringList{"[ultra]", "[basic]"}));
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, ultra);
    runLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(shown(), (QStringList{"[ultra]", "[basic]"}));

    list->setFocus();
    list->setCurrentIndex(screen()->groupHeader("basic"));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(runLoopUntil([&] { return shown() == QStringList({"[ultra]", "[basic open]", "Italy 1", "Spain 1"}); }));
    list->setCurrentIndex(screen()->serverRow("Italy 1"));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_TRUE(runLoopUntil([&] {
        const auto key = keysState().keyById("k1");
        return key && key->currentVlessStatic() && key->currentVlessStatic()->title() == "Spain 1";
    }));
}

// A measured delay shows its number at the row's end, an unreachable server
// (99999 or more) and one not yet measured show none; the end is at the
// left in a right-to-left layout.
TEST_F(LocationsTest, DelaysShowTheirNumberAtTheRowsEnd) {
    openGroup("ultra");
    openGroup("basic");
    // Pixels of the number's ink.
    auto numberInk = [](const QImage& shot, const QRect& band) {
        int count = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                count += std::abs(c.red() - 0x26) < 24 && std::abs(c.green() - 0x15) < 24 && std::abs(c.blue() - 0x6B) < 24;
            }
        return count;
    };
    for (const char* code : {"en", "ar"}) {
        SCOPED_TRACE(code);
        applyInterfaceLanguage(*scope, code);
        runLoopFor(std::chrono::milliseconds(20));
        QListView* list = screen()->list();
        const bool rtl = QString(code) == "ar";
        ASSERT_EQ(list->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        for (const auto& [title, number] : {std::pair{"Germany 1", true}, std::pair{"France 1", true},
                                            std::pair{"Italy 1", false}, std::pair{"Spain 1", false}}) {
            SCOPED_TRACE(title);
            const QModelIndex row = screen()->serverRow(title);
            ASSERT_TRUE(row.isValid());
            list->scrollTo(row);
            const QImage shot = grabImage(*list->viewport());
            const QRect at = list->visualRect(row);
            // The last 90 px of the row (where the delay stands) and the rest.
            const QRect end = rtl ? QRect(at.left(), at.top(), 90, at.height())
                                  : QRect(at.right() - 89, at.top(), 90, at.height());
            const QRect rest = rtl ? at.adjusted(90, 0, 0, 0) : at.adjusted(0, 0, -90, 0);
            if (number)
                EXPECT_GT(numberInk(shot, end), 10);
            else
                EXPECT_EQ(numberInk(shot, end), 0);
            EXPECT_EQ(numberInk(shot, rest), 0);
        }
    }
}

}  // namespace
}  // namespace tovra::test
