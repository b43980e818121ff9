/*
 * Tests the picker of the traffic mask, opened as a pushed page and once through the key edit
 * screen. The fixture seeds a subscription key and scripts the mask list; storeChoice() sets what
 * the server reports as chosen, and openPicker() shows the page. Taps move the mark, and Done
 * posts the choice if it differs from the stored one, asking first when the tunnel runs on the
 * same key. The page's outcome comes back through a shared Pushed record, and the request bodies
 * recorded by the server show what was sent.
 */
#include "keys_ui_fixture.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_back_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/keys/add_key_screen.h"
#include "tovra_vpn/presentation/mobile/screens/masks/mask_select_screen.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"
#include "support/run_task.h"
#include "tovra_vpn/testing/shown_child.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// The last part of the subscription link and the argument of userTrafficMaskProvider have to be
// the same token.
const std::string kToken = "maskTok";
const std::string kUserSni = "/api/user_sni";

Json maskList() {
    return Json::array({{{"key", 5}, {"sni", "five.example"}, {"name", "Five"}},
                        {{"key", 7}, {"sni", "seven.example"}, {"name", "Seven"}}});
}

// Shared between the test and the coroutine that pushes the page. The flag is separate from the
// result, because a page closed without a choice finishes with an empty result.
struct Pushed {
    bool done = false;
    PageResult result;
};

class MaskSelectTest : public KeysUiTest {
protected:
    void SetUp() override {
        KeysUiTest::SetUp();
        // The domain must be allowed before the key is added, and the key must exist before a test
        // opens the picker, which needs its id.
        allowDomains({"127.0.0.1"});
        keyId = seedKey(serveSubscription(kToken, {"one"}), "Masked");
        server->script(Json::array({route("GET", "/api/allowed_sni", Json::array({answer(200, maskList())}))}));
    }
    void storeChoice(const Json& stored) {
        server->script(Json::array({route("GET", kUserSni, Json::array({answer(200, stored)}))}));
        // Dropping the provider's cached value makes the next read ask the server, so the script
        // above has to be set first.
        container->invalidate(userTrafficMaskProvider(kToken));
    }
    MaskSelectScreen* openPicker(const Json& stored) {
        storeChoice(stored);
        open("/my-devices", true);
        // A new record for each opening: a coroutine from an earlier one still writes to its own.
        pushed = std::make_shared<Pushed>();
        auto* page = new MaskSelectScreen(navigator->context(), kToken, keyId);
        // The coroutine gets its data as parameters, which are copied into its frame; captures
        // would be gone with the lambda at the end of this statement.
        startDetached(
            [](Navigator* nav, QWidget* widget, std::shared_ptr<Pushed> out) -> QCoro::Task<void> {
                auto push = nav->pushPage(widget, "MaskSelectScreen");
                out->result = co_await std::move(push);
                out->done = true;
            }(navigator.get(), page, pushed),
            "push picker");
        // EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(runLoopUntil([this] { return picker() && picker()->shownBody() == MaskSelectScreen::Body::list; }, 10s));
        return picker();
    }
    MaskSelectScreen* picker() const { return top<MaskSelectScreen>(); }
    MaskRow* row(const QString& title) const {
        for (MaskRow* candidate : picker()->rows())
            if (candidate->title() == title) return candidate;
        return nullptr;
    }
    QStringList rowTitles() const {
        QStringList titles;
        for (MaskRow* candidate : picker()->rows()) titles << candidate->title();
        return titles;
    }
    QStringList markedTitles() const {
        QStringList titles;
        for (MaskRow* candidate : picker()->rows())
            if (candidate->isMarked()) titles << candidate->title();
        return titles;
    }
    void tapRow(const QString& title) {
        MaskRow* target = row(title);
        ASSERT_NE(target, nullptr) << title.toStdString();
        tap(target);
    }
    Json selectBodies() {
        Json bodies = Json::array();
        // Reading the stored choice uses the same path with GET, so the method picks out the
        // posts. A request without a body counts as JSON null.
        for (const auto& request : server->requestsTo(kUserSni))
            if (request.value("method", "") == "POST") bodies.push_back(Json::parse(request.value("body", "null")));
        return bodies;
    }
    // A wheel turn over the list: positive towards its start.
    void scrollList(int delta) {
        QWidget* viewport = picker()->findChild<QScrollArea*>()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        // 120 is one notch of a common mouse wheel. The pixel delta stays empty, so the list goes
        // by the angle.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        runLoopFor(5ms);
    }
    void typeQuery(const QString& text) {
        QLineEdit* entry = picker()->searchField()->entry();
        entry->selectAll();
        QTest::keyClicks(entry, text);
    }
    // The pointer form of any_cast gives null for an empty result or another type instead of
    // throwing.
    const MaskSelectResult* result() const { return std::any_cast<MaskSelectResult>(&pushed->result); }

    std::string keyId;
    std::shared_ptr<Pushed> pushed;
};

// A change is measured against the stored choice, not against the last tap: with key 5 stored,
// tapping Seven and then Five ends where it began and counts as unchanged. Key 9 is not in the
// list, so automatic is marked, and that alone is no change either.
TEST_F(MaskSelectTest, SelectionChangedFollowsTheStoredChoice) {
    const QString autoTitle = AppLocalizations::of().maskAuto();
    struct Row {
        const char* name;
        Json stored;
        QStringList marked;
        QStringList taps;
        bool changed;
    };
    const Row rows[] = {
        {"automatic, tap automatic", {{"auto", true}}, {autoTitle}, {autoTitle}, false},
        {"automatic, tap a mask", {{"auto", true}}, {autoTitle}, {"Seven"}, true},
        {"key 5, tap 7 then 5", {{"key", 5}, {"auto", false}}, {"Five"}, {"Seven", "Five"}, false},
        {"key 5, tap 7", {{"key", 5}, {"auto", false}}, {"Five"}, {"Seven"}, true},
        {"key 5, no tap", {{"key", 5}, {"auto", false}}, {"Five"}, {}, false},
        {"custom, no tap", {{"sni", "own.example"}, {"auto", false}}, {"Own"}, {}, false},
        {"custom, tap automatic", {{"sni", "own.example"}, {"auto", false}}, {"Own"}, {autoTitle}, true},
        {"key not listed, no tap", {{"key", 9}, {"auto", false}}, {autoTitle}, {}, false},
        // Neither a mask nor a server name: the automatic choice, which the
        // user can leave.
        {"empty choice, tap a mask", {{"auto", false}}, {autoTitle}, {"Seven"}, true},
        {"empty choice, tap automatic", {{"auto", false}}, {autoTitle}, {autoTitle}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(openPicker(row.stored), nullptr);
        EXPECT_EQ(markedTitles(), row.marked);
        for (const QString& title : row.taps) tapRow(title);
        EXPECT_EQ(picker()->_selectionChanged(), row.changed);
    }
}

TEST_F(MaskSelectTest, CustomRowStandsAfterTheIntroUntilAnotherRowIsTapped) {
    const QString autoTitle = AppLocalizations::of().maskAuto();
    openPicker({{"sni", "own.example"}, {"auto", false}});
    // A choice with a server name but no key gets a row of its own at the top, titled from that
    // name.
    EXPECT_EQ(rowTitles(), (QStringList{"Own", autoTitle, "Five", "Seven"}));
    EXPECT_FALSE(row("Own")->isTappable());
    EXPECT_EQ(row("Own")->subtitle(), "own.example");
    tapRow(autoTitle);
    // The custom row cannot be tapped, so it disappears as soon as another row holds the mark.
    EXPECT_EQ(rowTitles(), (QStringList{autoTitle, "Five", "Seven"}));
    server->script(Json::array({route("POST", kUserSni, Json::array({answer(200, {{"auto", true}})}))}));
    tap(picker()->doneButton());
    ASSERT_TRUE(runLoopUntil([this] { return pushed->done; }));
    // Automatic is posted as a null key, not as a missing one.
    EXPECT_EQ(selectBodies(), Json::array({{{"key", nullptr}}}));
    ASSERT_NE(result(), nullptr);
    EXPECT_FALSE(result()->reconnect);
    EXPECT_TRUE(result()->selection.isAuto());
}

TEST_F(MaskSelectTest, UnchangedChoiceClosesWithoutRequestOrResult) {
    openPicker({{"key", 5}, {"auto", false}});
    tapRow("Seven");
    tapRow("Five");
    tap(picker()->doneButton());
    ASSERT_TRUE(runLoopUntil([this] { return pushed->done; }));
    // An empty result tells the caller that nothing changed; the two taps led back to key 5.
    EXPECT_FALSE(pushed->result.has_value());
    EXPECT_TRUE(selectBodies().empty());
}

TEST_F(MaskSelectTest, BackendListWithAnAutomaticEntryKeepsItWhereItStands) {
    server->script(Json::array({route("GET", "/api/allowed_sni",
                                      Json::array({answer(200, Json::array({{{"key", 5}, {"sni", "five.example"}, {"name", "Five"}},
                                                                            {{"name", "Auto"}}}))}))}));
    // SetUp() has scripted another list; dropping the provider's value makes sure the list above
    // is the one read.
    container->invalidate(trafficMasksProvider);
    openPicker({{"auto", true}});
    // The entry with neither key nor server name is the automatic one. It keeps its second place,
    // takes the localized title, and no further automatic row is put on top.
    EXPECT_EQ(rowTitles(), (QStringList{"Five", AppLocalizations::of().maskAuto()}));
}

TEST_F(MaskSelectTest, SearchFindsByTitleOrServerNameAndHidesTheLeadingRows) {
    const auto& t = AppLocalizations::of();
    openPicker({{"sni", "own.example"}, {"auto", false}});
    auto* field = picker()->searchField();
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(picker()->searchVisible());
    scrollList(-120);
    EXPECT_FALSE(picker()->searchVisible());
    scrollList(120);
    EXPECT_TRUE(picker()->searchVisible());
    typeQuery("SEV");
    EXPECT_TRUE(picker()->searchVisible());
    // Letter case is ignored, and the automatic and custom rows leave the list during a search.
    EXPECT_EQ(rowTitles(), (QStringList{"Seven"}));
    EXPECT_TRUE(picker()->findChildren<QWidget*>("MaskIntro").isEmpty());
    // The dot occurs in five.example and not in the title Five, so this match comes from the
    // server name.
    typeQuery("five.EX");
    EXPECT_EQ(rowTitles(), (QStringList{"Five"}));
    typeQuery("zzz");
    EXPECT_TRUE(rowTitles().isEmpty());
    auto* message = picker()->findChild<PaintedText*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), t.maskNotFound());
    // Spaces alone count as no query: the full list is back, while the field stays out even when
    // the list is scrolled on.
    typeQuery("   ");
    scrollList(-120);
    EXPECT_TRUE(picker()->searchVisible());
    EXPECT_EQ(rowTitles(), (QStringList{"Own", t.maskAuto(), "Five", "Seven"}));
}

TEST_F(MaskSelectTest, ConnectedOnThisKeyAsksToReconnectAndCancelRestoresTheMarks) {
    const auto& t = AppLocalizations::of();
    ASSERT_TRUE(connectKey(keyId));
    server->script(Json::array({route("POST", kUserSni, Json::array({answer(200, {{"key", 7}, {"sni", "seven.example"}, {"auto", false}})}))}));
    openPicker({{"key", 5}, {"auto", false}});
    tapRow("Seven");
    tap(picker()->doneButton());
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialogText(), t.maskReconnectRequired());
    clickDialogButton(t.cancelAction());
    ASSERT_TRUE(waitForNoDialog());
    // Cancel puts back the stored choice, posts nothing and keeps the page open.
    EXPECT_TRUE(runLoopUntil([this] { return markedTitles() == QStringList{"Five"}; }));
    EXPECT_FALSE(picker()->_selectionChanged());
    EXPECT_TRUE(selectBodies().empty());
    EXPECT_FALSE(pushed->done);

    tapRow("Seven");
    tap(picker()->doneButton());
    clickDialogButton(t.reconnectAction());
    ASSERT_TRUE(runLoopUntil([this] { return pushed->done; }, 10s));
    EXPECT_EQ(selectBodies(), Json::array({{{"key", 7}}}));
    ASSERT_NE(result(), nullptr);
    EXPECT_TRUE(result()->reconnect);
    EXPECT_EQ(result()->selection.key(), 7);
    // The GET is still scripted with key 5, so 7 comes from the choice just posted and not from a
    // reload.
    const auto stored = container->read(userTrafficMaskProvider(kToken));
    ASSERT_TRUE(stored.hasValue());
    EXPECT_EQ(stored.valueOrNull()->key(), 7);
}

TEST_F(MaskSelectTest, ConnectedOnAnotherKeyDoesNotAsk) {
    const std::string other = seedKey(vlessLink("other"));
    // The tunnel belongs to another key, so a new mask for this one calls for no reconnect.
    ASSERT_TRUE(connectKey(other));
    server->script(Json::array({route("POST", kUserSni, Json::array({answer(200, {{"key", 7}, {"auto", false}})}))}));
    openPicker({{"key", 5}, {"auto", false}});
    tapRow("Seven");
    tap(picker()->doneButton());
    ASSERT_TRUE(runLoopUntil([this] { return pushed->done; }, 10s));
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_NE(result(), nullptr);
    EXPECT_FALSE(result()->reconnect);
}

TEST_F(MaskSelectTest, LeavingBeforeTheAnswerStillAppliesTheChoice) {
    // The held answer lets the test leave while the post is under way.
    server->script(Json::array({route("POST", kUserSni,
                                      Json::array({Json{{"status", 200},
                                                        {"json", {{"key", 7}, {"sni", "seven.example"}, {"auto", false}}},
                                                        {"hold", "select"}}}))}));
    openPicker({{"key", 5}, {"auto", false}});
    tapRow("Seven");
    tap(picker()->doneButton());
    ASSERT_TRUE(runLoopUntil([this] { return selectBodies().size() == 1; }, 10s));
    EXPECT_TRUE(picker()->isBusy());
    tap(picker()->findChild<HeaderBackButton*>());
    ASSERT_TRUE(runLoopUntil([this] { return pushed->done; }));
    // The page has gone without a result, but the request it started must still finish and update
    // the provider once the answer is released.
    EXPECT_FALSE(pushed->result.has_value());
    EXPECT_EQ(server->release("select"), 1);
    ASSERT_TRUE(runLoopUntil([this] {
        const auto stored = container->read(userTrafficMaskProvider(kToken));
        return stored.hasValue() && stored.valueOrNull()->key() == 7;
    }, 10s));
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(MaskSelectTest, MaskNoLongerAllowedReloadsTheListAndMarksAutomatic) {
    const auto& t = AppLocalizations::of();
    server->script(Json::array({route("POST", kUserSni, Json::array({answer(406), answer(200, {{"auto", true}})}))}));
    openPicker({{"key", 5}, {"auto", false}});
    tapRow("Seven");
    tap(picker()->doneButton());
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialogText(), t.maskNoLongerAvailable());
    clickDialogButton(t.ok());
    ASSERT_TRUE(runLoopUntil([this] { return picker()->shownBody() == MaskSelectScreen::Body::list; }, 10s));
    // The server still reports key 5 as stored, yet automatic is marked after a refusal. This
    // counts as a change, so Done posts a null key.
    EXPECT_EQ(markedTitles(), (QStringList{t.maskAuto()}));
    tap(picker()->doneButton());
    ASSERT_TRUE(runLoopUntil([this] { return pushed->done; }, 10s));
    EXPECT_EQ(selectBodies(), Json::array({{{"key", 7}}, {{"key", nullptr}}}));
}

TEST_F(MaskSelectTest, FailedLoadShowsTheErrorAndDoneCloses) {
    server->script(Json::array({route("GET", kUserSni, Json::array({answer(404)}))}));
    container->invalidate(userTrafficMaskProvider(kToken));
    // openPicker() is not used here, since it waits for the list, and a failed load of the stored
    // choice shows the error body.
    open("/my-devices", true);
    pushed = std::make_shared<Pushed>();
    startDetached(
        [](Navigator* nav, QWidget* widget, std::shared_ptr<Pushed> out) -> QCoro::Task<void> {
            auto push = nav->pushPage(widget, "MaskSelectScreen");
            out->result = co_await std::move(push);
            out->done = true;
        }(navigator.get(), new MaskSelectScreen(navigator->context(), kToken, keyId), pushed),
        "push picker");
    ASSERT_TRUE(runLoopUntil([this] { return picker() && picker()->shownBody() == MaskSelectScreen::Body::failed; }, 10s));
    tap(picker()->doneButton());
    ASSERT_TRUE(runLoopUntil([this] { return pushed->done; }));
    EXPECT_FALSE(pushed->result.has_value());
}

// From the key edit screen: a change agreed while connected refreshes the
// key and connects it again with the servers the refresh brought.
TEST_F(MaskSelectTest, EditScreenReconnectsWithTheRefreshedKey) {
    const auto& t = AppLocalizations::of();
    storeChoice({{"key", 5}, {"auto", false}});
    ASSERT_TRUE(connectKey(keyId));
    // connectKey() has already made a connect call, so the reconnect is seen as growth over this
    // count.
    const std::size_t connectsBefore = service->connectCalls.size();
    server->script(Json::array({route("POST", kUserSni, Json::array({answer(200, {{"key", 7}, {"sni", "seven.example"}, {"auto", false}})}))}));
    open(QString::fromStdString("/keys/" + keyId));
    ASSERT_TRUE(runLoopUntil([this] {
        auto* edit = top<AddKeyScreen>();
        return edit && shownChild<QWidget>(edit, "maskRows");
    }, 10s));
    // The backend now hands out other servers for the subscription.
    serveSubscription(kToken, {"fresh"});
    tap(shownChild<MaskField>(top<AddKeyScreen>(), "maskField"));
    ASSERT_TRUE(runLoopUntil([this] { return picker() && picker()->shownBody() == MaskSelectScreen::Body::list; }, 10s));
    tapRow("Seven");
    tap(picker()->doneButton());
    clickDialogButton(t.reconnectAction());
    ASSERT_TRUE(runLoopUntil([&] { return service->connectCalls.size() > connectsBefore; }, 10s));
    const VpnKey used = service->connectCalls.back().key;
    ASSERT_EQ(used.vlessStatics().size(), 1u);
    // Seeding brought "one"; "fresh" proves that the refresh ran before the reconnect took the
    // key.
    EXPECT_EQ(used.vlessStatics()[0].address(), "fresh.example.invalid");
    // The screen holds the refreshed key: a rename keeps the new servers.
    top<AddKeyScreen>()->nameField()->setText("Renamed");
    tap(top<AddKeyScreen>()->header()->closeButton());
    ASSERT_TRUE(runLoopUntil([&] {
        const auto stored = keys().keyById(keyId);
        return stored && stored->title() == "Renamed";
    }, 10s));
    // Closing saves the name with the key the screen holds; an old copy would have written server
    // "one" back.
    EXPECT_EQ(keys().keyById(keyId)->vlessStatics().at(0).address(), "fresh.example.invalid");
}

}  // namespace
}  // namespace tovra::test
