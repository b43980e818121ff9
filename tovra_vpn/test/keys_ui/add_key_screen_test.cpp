/*
 * Drives the screen for adding and editing VPN keys the way a user does, from opening a location
 * through typing, tapping and answering dialogs, and then compares the navigator's location, the
 * dialog text and the stored keys. Keys come either as single links or as subscriptions fetched
 * from a local server, and that kind decides which layout an existing key opens with. Stored state
 * has to be seeded and the server scripted before the screen opens. Since many effects arrive
 * asynchronously, tests poll the event loop for a result, or run it briefly before checking that
 * nothing happened. The last tests measure rendered pixels to check text placement.
 */
#include "keys_ui_fixture.h"

#include "support/run_task.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/screens/keys/add_key_screen.h"
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/testing/backend_standin/standin_account.h"
#include "tovra_vpn/testing/blocked_folder.h"
#include "tovra_vpn/testing/shown_child.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

namespace tovra::test {
namespace {

// What the shown mask field says; empty without one.
QString maskText(const QWidget* screen) {
    const MaskField* field = shownChild<MaskField>(screen, "maskField");
    return field ? field->shownText() : QString();
}

using namespace std::chrono_literals;

// The screen is looked up again on each call, so after another location is opened the helpers act
// on the screen that is now on top, not on an earlier one. The text and save helpers dereference
// it without a check, so a test opens the screen first.
class AddKeyTest : public KeysUiTest {
protected:
    AddKeyScreen* screen() const { return top<AddKeyScreen>(); }
    AddKeyScreen* openScreen(const QString& location) {
        open(location);
        // A fatal assertion cannot be used in a function that returns a value, so a screen that
        // never appears is recorded as a failure here and the caller still gets whatever is on
        // top, possibly null.
        EXPECT_TRUE(runLoopUntil([this] { return screen() != nullptr && screen()->isVisible(); }));
        return screen();
    }
    void typeLink(const QString& text) { screen()->linkField()->setPlainText(text); }
    void save() { tap(screen()->saveButton()); }
    bool waitForLocation(const QString& location) {
        // Leaving the screen can depend on a fetch or a write, so the location is polled for up to
        // ten seconds.
        return runLoopUntil([&] { return navigator->currentLocation() == location; }, 10s);
    }
    static QString keyAlreadyAddedText() {
        const auto& t = AppLocalizations::of();
        // Alerts are compared as one string: title, blank line, message. The failure tests below
        // build their expected text the same way.
        return t.keyAlreadyAddedTitle() + "\n\n" + t.keyAlreadyAddedMessage();
    }
};

// The first key goes straight home, while a further key stops at a confirmation first, as the next
// test shows. The name is left at its prefilled value, which then becomes the title.
TEST_F(AddKeyTest, PastedLinkBecomesTheFirstKeyAndGoesHomeWithoutDialog) {
    const std::string link = vlessLink("pasted");
    // The clipboard is filled before the screen opens, so the paste button finds the link as soon
    // as it is tapped.
    clipboard.content = QString::fromStdString(link);
    openScreen("/keys/add");
    EXPECT_EQ(screen()->layout(), AddKeyScreen::Layout::add);
    EXPECT_EQ(screen()->nameField()->text(), "My VPN key");
    tap(screen()->pasteButton());
    EXPECT_EQ(screen()->linkField()->toPlainText().toStdString(), link);
    save();
    ASSERT_TRUE(waitForLocation("/home"));
    EXPECT_EQ(dialog(), nullptr);
    // The count is asserted fatally because the next lines index into the list.
    ASSERT_EQ(keys().keys.size(), 1u);
    EXPECT_EQ(keys().keys[0].title(), "My VPN key");
    EXPECT_EQ(keys().keys[0].vlessStatics().at(0).staticLink(), link);
}

TEST_F(AddKeyTest, LinkInsideAMessageIsAddedAndAFurtherKeyShowsKeysAdded) {
    seedKey(vlessLink("first"));
    openScreen("/keys/add");
    // The link stands on its own line between two lines of prose. The stored address at the end
    // shows that only the link was taken from the message.
    typeLink(QString::fromStdString("Your key, enjoy:\n" + vlessLink("inside") + "\nSee you!"));
    // The surrounding spaces must not reach the stored title, which is expected as plain "Office".
    screen()->nameField()->setText("  Office  ");
    save();
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialogText(), AppLocalizations::of().keysAddedMessage());
    // The confirmation is shown over the add screen. Going home waits until it has been closed.
    EXPECT_EQ(navigator->currentLocation(), "/keys/add");
    clickDialogButton(AppLocalizations::of().closeAction());
    ASSERT_TRUE(waitForLocation("/home"));
    ASSERT_EQ(keys().keys.size(), 2u);
    EXPECT_EQ(keys().keys[1].title(), "Office");
    EXPECT_EQ(keys().keys[1].vlessStatics().at(0).address(), "inside.example.invalid");
}

TEST_F(AddKeyTest, SubscriptionOnAnAllowedDomainAddsWithoutQuestionAndDerivedTitle) {
    // The local server's host is put on the allowed list. Without this the screen would ask about
    // a foreign host, as the next test expects.
    allowDomains({"127.0.0.1"});
    const std::string link = serveSubscription("tok123", {"alpha", "beta"});
    openScreen("/keys/add");
    typeLink(QString::fromStdString("  " + link + "  "));
    // With no name given, the title falls back to the host of the subscription link, here
    // 127.0.0.1. The spaces typed around the link are dropped as well, since the stored link
    // equals the bare one.
    screen()->nameField()->clear();
    save();
    ASSERT_TRUE(waitForLocation("/home"));
    EXPECT_EQ(dialog(), nullptr);
    ASSERT_EQ(keys().keys.size(), 1u);
    const VpnKey key = keys().keys[0];
    EXPECT_EQ(key.subscriptionLink(), link);
    EXPECT_EQ(key.title(), "127.0.0.1");
    ASSERT_EQ(key.vlessStatics().size(), 2u);
    EXPECT_EQ(key.vlessStatics()[1].address(), "beta.example.invalid");
}

TEST_F(AddKeyTest, ForeignSubscriptionHostAsksFirst) {
    const auto& t = AppLocalizations::of();
    struct Row {
        const char* name;
        QString answer;  // empty: a tap outside
        bool added;
    };
    // The accepting answer comes last, because the two refusals must leave the list as it was. All
    // three rows therefore start from zero keys and get the same token, foreign0.
    for (const Row& row : {Row{"buy a key", t.buyKey(), false}, Row{"tap outside", QString(), false},
                           Row{"risk", t.riskDataButton(), true}}) {
        SCOPED_TRACE(row.name);
        const std::string token = std::string("foreign") + std::to_string(static_cast<int>(keys().keys.size()));
        const std::string link = serveSubscription(token, {"far"});
        openScreen("/keys/add");
        const std::size_t before = keys().keys.size();
        typeLink(QString::fromStdString(link));
        save();
        ASSERT_TRUE(waitForDialog());
        EXPECT_EQ(dialogText(), t.alienKeyDescription());
        if (row.answer.isEmpty())
            QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(10, 700));
        else
            clickDialogButton(row.answer);
        // The dialog has to be gone before the outcome is read, whichever way it was answered.
        ASSERT_TRUE(waitForNoDialog());
        if (row.added) {
            ASSERT_TRUE(waitForLocation("/home"));
            EXPECT_EQ(keys().keys.size(), before + 1);
        } else {
            // A refusal has no event to wait for, so the loop runs for a moment to let a wrongly
            // started add show itself.
            runLoopFor(50ms);
            EXPECT_EQ(keys().keys.size(), before);
            EXPECT_EQ(navigator->currentLocation(), "/keys/add");
            // Refusing must also mean that the host was never contacted. Because the token is
            // shared, a request made in the first row would fail the second row too.
            EXPECT_TRUE(server->requestsTo("/sub/" + token).empty());
        }
    }
    // Counted over all rows: only the answer that offers to buy a key opens something outside the
    // app.
    EXPECT_EQ(launcher.opened.size(), 1);
}

// No domain is allowed here, yet the single link is added without a question, so the foreign host
// question concerns subscriptions only.
TEST_F(AddKeyTest, VlessLinkNeverAsksAndBlankLinkDoesNothing) {
    openScreen("/keys/add");
    typeLink("   \n  ");
    save();
    // Saving a link made only of white space gives no visible reaction, so the loop is given time
    // before the absence of a dialog and of navigation is checked.
    runLoopFor(50ms);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(navigator->currentLocation(), "/keys/add");
    typeLink(QString::fromStdString(vlessLink("plain")));
    save();
    ASSERT_TRUE(waitForLocation("/home"));
    EXPECT_EQ(keys().keys.size(), 1u);
}

// The same link is seeded and then typed. After the alert is closed the user is still on the add
// screen and the list still holds the one key.
TEST_F(AddKeyTest, DuplicateIsRefusedWithTheAlert) {
    seedKey(vlessLink("twice"));
    openScreen("/keys/add");
    typeLink(QString::fromStdString(vlessLink("twice")));
    save();
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialogText(), keyAlreadyAddedText());
    clickDialogButton(AppLocalizations::of().closeAction());
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_EQ(keys().keys.size(), 1u);
    EXPECT_EQ(navigator->currentLocation(), "/keys/add");
}

TEST_F(AddKeyTest, FailedAddShowsTheAlertOfItsFailure) {
    // A subscription that answers with nothing usable.
    allowDomains({"127.0.0.1"});
    // The request itself succeeds with status 200, so the alert must come from a body that holds
    // no key and not from a failed connection.
    server->script(Json::array({route("GET", "/sub/empty", Json::array({Json{{"status", 200}, {"body", "nothing"}}}))}));
    openScreen("/keys/add");
    typeLink(QString::fromStdString(server->origin() + "/sub/empty"));
    save();
    ASSERT_TRUE(waitForDialog());
    const auto& t = AppLocalizations::of();
    EXPECT_EQ(dialogText(), t.invalidKey() + "\n\n" + t.invalidKeyMessage());
    EXPECT_TRUE(keys().keys.empty());
}

// The key is fine but the disk does not take it: the user is told so, not
// that the key is invalid, stays on the screen, and no key appears.
TEST_F(AddKeyTest, AnAddTheDiskCannotTakeSaysSoAndAddsNothing) {
    seedKey(vlessLink("first"));
    openScreen("/keys/add");
    typeLink(QString::fromStdString(vlessLink("unsaved")));
    // The folder is blocked only after the first key is stored and the screen is open, so the
    // write made by saving is the one that fails.
    BlockedFolder blocked(storeDir.path());
    ASSERT_TRUE(blocked.ok());
    save();
    ASSERT_TRUE(waitForDialog());
    const auto& t = AppLocalizations::of();
    EXPECT_EQ(dialogText(), t.error() + "\n\n" + t.somethingWentWrong());
    clickDialogButton(t.closeAction());
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_EQ(navigator->currentLocation(), "/keys/add");
    ASSERT_EQ(keys().keys.size(), 1u);
    EXPECT_EQ(keys().keys[0].vlessStatics().at(0).address(), "first.example.invalid");
}

// A rename or a delete the disk refuses says so as an add does and keeps
// the key's screen; the key stays as stored.
TEST_F(AddKeyTest, ARenameOrDeleteTheDiskRefusesSaysSoAndKeepsTheScreen) {
    const auto& t = AppLocalizations::of();
    for (const bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "rename" : "delete");
        // Each pass seeds a key with its own link, so the delete pass does not reuse the key left
        // behind by the rename pass.
        const std::string id = seedKey(vlessLink(rename ? "renamed" : "deleted"), "Old");
        const QString location = QString::fromStdString("/keys/" + id);
        openScreen(location);
        BlockedFolder blocked(storeDir.path());
        ASSERT_TRUE(blocked.ok());
        if (rename) {
            screen()->nameField()->setText("New");
            save();
        } else {
            tap(screen()->deleteButton());
            clickDialogButton(t.yesDelete());
            // The question is itself a dialog, so waiting for just any dialog would prove nothing
            // here. The text has to move on from the question before the alert is looked for.
            ASSERT_TRUE(runLoopUntil([&] { return dialogText() != t.deleteKeyCannotUndo(); }));
        }
        ASSERT_TRUE(runLoopUntil([&] { return dialogText() == t.error() + "\n\n" + t.somethingWentWrong(); }));
        clickDialogButton(t.closeAction());
        ASSERT_TRUE(waitForNoDialog());
        EXPECT_EQ(navigator->currentLocation(), location);
        ASSERT_NE(screen(), nullptr);
        // The stored key may be absent, so its presence is asserted before the title is read. In
        // the delete pass this is also the check that the key survived.
        const auto stored = keys().keyById(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title(), "Old");
        // The block is lifted by hand so that the next pass can seed its key into the same folder.
        blocked.lift();
    }
}

// Made the default on its own screen while the disk refuses, a key says so
// as a refused rename does, and the toggle goes back off.
TEST_F(AddKeyTest, ADefaultTheDiskRefusesSaysSoAndTheToggleGoesBack) {
    allowDomains({"127.0.0.1"});
    // With no default stored, the first key counts as the default. Seeding another key ahead of
    // the subscription makes the subscription's toggle start off.
    seedKey(vlessLink("first"));
    const std::string id = seedKey(serveSubscription("tokRefused", {"one"}), "Sub");
    openScreen(QString::fromStdString("/keys/" + id));
    ASSERT_TRUE(runLoopUntil([this] { return screen()->defaultToggle() != nullptr; }));
    EXPECT_FALSE(screen()->defaultToggle()->value());
    const auto& t = AppLocalizations::of();
    {
        // The blocker lives only in this scope and is gone before the alert is closed. The checks
        // that follow then show that the refused default is not stored later either.
        BlockedFolder blocked(storeDir.path());
        ASSERT_TRUE(blocked.ok());
        tap(screen()->defaultToggle());
        ASSERT_TRUE(runLoopUntil([&] { return dialogText() == t.error() + "\n\n" + t.somethingWentWrong(); }));
    }
    clickDialogButton(t.closeAction());
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_FALSE(keys().defaultKeyId.has_value());
    EXPECT_FALSE(screen()->defaultToggle()->value());
    EXPECT_EQ(navigator->currentLocation(), QString::fromStdString("/keys/" + id));
}

TEST_F(AddKeyTest, LinkFromOutsideFillsTheFieldAndWaitsForTheUser) {
    const std::string link = vlessLink("outside");
    // The link is percent-encoded so that any reserved characters of its own stay inside the url
    // parameter instead of splitting the outer address.
    open(QString::fromStdString("virerovu:///add-key?url=" + QUrl::toPercentEncoding(QString::fromStdString(link)).toStdString()),
         true);
    ASSERT_TRUE(runLoopUntil([this] { return screen() != nullptr; }));
    EXPECT_EQ(screen()->linkField()->toPlainText().toStdString(), link);
    // Nobody has tapped save, so even after the loop has run the link may only stand in the field
    // and no key may exist.
    runLoopFor(50ms);
    EXPECT_TRUE(keys().keys.empty());
}

// In this layout the name is stored only through the save button, and closing discards it. A
// subscription key has no such button and stores its name on closing. Both ways out lead back to
// the list of devices, not home.
TEST_F(AddKeyTest, SingleLinkKeyEditsTitleWithSaveAndDropsItOnClose) {
    const std::string id = seedKey(vlessLink("single"), "Old");
    openScreen(QString::fromStdString("/keys/" + id));
    EXPECT_EQ(screen()->layout(), AddKeyScreen::Layout::editPlain);
    EXPECT_EQ(screen()->pasteButton(), nullptr);
    EXPECT_TRUE(screen()->linkField()->isReadOnly());
    EXPECT_EQ(screen()->linkField()->toPlainText().toStdString(), vlessLink("single"));
    EXPECT_EQ(screen()->defaultToggle(), nullptr);
    EXPECT_EQ(screen()->findChild<MaskField*>(), nullptr);
    screen()->nameField()->setText("Dropped");
    tap(screen()->header()->closeButton());
    ASSERT_TRUE(waitForLocation("/my-devices"));
    EXPECT_EQ(keys().keys[0].title(), "Old");

    // The screen was left by closing it, so the key is opened again for the second half, which
    // saves instead.
    openScreen(QString::fromStdString("/keys/" + id));
    screen()->nameField()->setText("  Kept  ");
    save();
    ASSERT_TRUE(waitForLocation("/my-devices"));
    EXPECT_EQ(keys().keys[0].title(), "Kept");
}

TEST_F(AddKeyTest, SubscriptionKeyEditsTitleOnCloseAndDefaultOnToggle) {
    allowDomains({"127.0.0.1"});
    seedKey(vlessLink("other"));
    const std::string id = seedKey(serveSubscription("tokEdit", {"one"}), "Sub");
    // The first route gives the selection as key 5 with auto off, and the second maps key 5 to a
    // server name. The field must therefore show five.example, not the entry's display name
    // "Five".
    server->script(Json::array({route("GET", "/api/user_sni", Json::array({answer(200, {{"key", 5}, {"auto", false}})})),
                                route("GET", "/api/allowed_sni", Json::array({answer(200, Json::array({{{"key", 5}, {"sni", "five.example"}, {"name", "Five"}}}))}))}));
    openScreen(QString::fromStdString("/keys/" + id));
    ASSERT_EQ(screen()->layout(), AddKeyScreen::Layout::editWithMask);
    EXPECT_EQ(screen()->saveButton(), nullptr);
    ASSERT_TRUE(runLoopUntil([this] { return shownChild<QWidget>(screen(), "maskRows"); }));
    // The list of masks may answer after the selection does.
    EXPECT_TRUE(runLoopUntil([this] { return maskText(screen()) == "five.example"; }))
        << maskText(screen()).toStdString();

    W95Toggle* toggle = screen()->defaultToggle();
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->value());
    tap(toggle);
    // The default is stored asynchronously, so the stored id is polled before the toggle is
    // compared with it.
    ASSERT_TRUE(runLoopUntil([&] { return keys().defaultKeyId == id; }));
    EXPECT_TRUE(screen()->defaultToggle()->value());
    // Turning it off leaves it on.
    tap(screen()->defaultToggle());
    runLoopFor(30ms);
    EXPECT_EQ(keys().defaultKeyId, id);
    EXPECT_TRUE(screen()->defaultToggle()->value());

    // A blank name on closing is ignored, and the key keeps the title "Sub".
    screen()->nameField()->setText("   ");
    tap(screen()->header()->closeButton());
    ASSERT_TRUE(waitForLocation("/my-devices"));
    EXPECT_EQ(keys().keyById(id)->title(), "Sub");

    openScreen(QString::fromStdString("/keys/" + id));
    screen()->nameField()->setText("Renamed");
    tap(screen()->header()->closeButton());
    ASSERT_TRUE(waitForLocation("/my-devices"));
    // The title is polled because the location may already have changed when the rename reaches
    // the stored keys.
    ASSERT_TRUE(runLoopUntil([&] { return keys().keyById(id)->title() == "Renamed"; }));
}

// What a local run shows for the stand-in backend's own account: its key is
// a subscription whose mask the backend serves unscripted, so the mask rows
// appear with the chosen mask's server name.
TEST_F(AddKeyTest, TheStandinAccountsKeyShowsItsMaskRows) {
    const std::string id = seedKey(server->origin() + standin::kAccountSubscriptionPath, "Stand-in key");
    openScreen(QString::fromStdString("/keys/" + id));
    ASSERT_EQ(screen()->layout(), AddKeyScreen::Layout::editWithMask);
    ASSERT_TRUE(runLoopUntil([this] { return shownChild<QWidget>(screen(), "maskRows"); }));
    EXPECT_TRUE(runLoopUntil([this] { return maskText(screen()) == "www.example.org"; }))
        << maskText(screen()).toStdString();
}

// The stored value is there when the key opens: the knob does not slide to it.
TEST_F(AddKeyTest, TheDefaultToggleShowsTheStoredValueWithoutSliding) {
    allowDomains({"127.0.0.1"});
    // The first key is the default while none is stored.
    const std::string first = seedKey(serveSubscription("tokFirst", {"one"}), "First");
    const std::string second = seedKey(serveSubscription("tokSecond", {"two"}), "Second");
    struct Case {
        std::string id;
        bool on;
    };
    // The order on, off, on makes each opening show a value different from the one before, so a
    // knob that carried over its earlier position and then slid would be noticed.
    for (const Case& c : {Case{first, true}, Case{second, false}, Case{first, true}}) {
        SCOPED_TRACE(c.id);
        openScreen(QString::fromStdString("/keys/" + c.id));
        ASSERT_TRUE(runLoopUntil([this] { return screen()->defaultToggle() != nullptr; }));
        W95Toggle* toggle = screen()->defaultToggle();
        EXPECT_EQ(toggle->value(), c.on);
        // The knob position runs from 0.0 for off to 1.0 for on. A value in between would mean
        // that it is still under way.
        EXPECT_DOUBLE_EQ(toggle->knobPosition(), c.on ? 1.0 : 0.0);
        for (auto* animation : toggle->findChildren<QAbstractAnimation*>())
            EXPECT_NE(animation->state(), QAbstractAnimation::Running);
        tap(screen()->header()->closeButton());
        ASSERT_TRUE(waitForLocation("/my-devices"));
    }
}

// A name longer than its field shows its beginning, as before any editing.
TEST_F(AddKeyTest, ALongNameShowsItsStart) {
    allowDomains({"127.0.0.1"});
    const std::string title = "Office laptop key with a rather long name that goes on";
    struct Case {
        const char* name;
        std::string id;
        AddKeyScreen::Layout layout;
    };
    // Both layouts are covered with the same title, and both keys are seeded before the first
    // screen opens.
    const Case cases[] = {
        {"single link", seedKey(vlessLink("long"), title), AddKeyScreen::Layout::editPlain},
        {"subscription", seedKey(serveSubscription("tokLong", {"one"}), title), AddKeyScreen::Layout::editWithMask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openScreen(QString::fromStdString("/keys/" + c.id));
        ASSERT_EQ(screen()->layout(), c.layout);
        QLineEdit* name = screen()->nameField();
        ASSERT_EQ(name->text().toStdString(), title);
        // This guards the test itself: if the name fitted into the field, its beginning would be
        // visible in any case and the checks below would prove nothing.
        ASSERT_GT(name->fontMetrics().horizontalAdvance(name->text()), name->width());
        EXPECT_EQ(name->cursorPosition(), 0);
        // The first letter is drawn where an unscrolled field starts its text.
        EXPECT_LT(name->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(), name->width() / 4);
        tap(screen()->header()->closeButton());
        ASSERT_TRUE(waitForLocation("/my-devices"));
    }
}

// Which side of `image` its ink keeps to.
bool inkAtRight(const QImage& image, QRgb face) {
    const QRect ink = inkBounds(image, face);
    EXPECT_FALSE(ink.isEmpty());
    // Compares the free columns on both sides. In an image 100 wide, ink from 60 to 95 leaves 4 on
    // the right and 60 on the left, so it is at the right; ink from 5 to 40 leaves 59 and 5, so it
    // is not. Equal margins count as not at the right.
    return image.width() - 1 - ink.right() < ink.left();
}

// The name reads from the start of the line, right in Arabic; the link field
// is left to right in every language, its hint too.
TEST_F(AddKeyTest, EachFieldKeepsItsTextAtItsOwnStart) {
    struct Case {
        const char* language;
        Qt::LayoutDirection direction;
        bool nameAtRight;
    };
    for (const Case& c : {Case{"en", Qt::LeftToRight, false}, Case{"ar", Qt::RightToLeft, true}}) {
        SCOPED_TRACE(c.language);
        useLanguage(c.language);
        // The layout direction is set for the whole application apart from the language, and
        // before the screen opens, so that its widgets are built with it.
        QApplication::setLayoutDirection(c.direction);
        openScreen("/keys/add");
        QLineEdit* name = screen()->nameField();
        ASSERT_EQ(name->text(), "My VPN key");
        EXPECT_EQ(inkAtRight(grabOnWindow(*name), AppColors::fieldGrey), c.nameAtRight);
        // The hint is not a child of the link field, so it is searched for from the field's
        // parent. It is visible because nothing has been typed yet.
        auto* hint = screen()->linkField()->parentWidget()->findChild<QWidget*>("hint");
        ASSERT_NE(hint, nullptr);
        ASSERT_TRUE(hint->isVisible());
        EXPECT_FALSE(inkAtRight(grabOnWindow(*hint), AppColors::fieldGrey));
    }
}

// "auto" reads in the language's direction, a server name left to right;
// both stand at the start of the field, away from the chevron at its end.
TEST_F(AddKeyTest, TheMaskFieldShowsItsTextAtTheStart) {
    // The language stays Arabic in all rows and only the field's own direction changes, so the
    // expected side follows from the direction alone.
    useLanguage("ar");
    struct Case {
        Qt::LayoutDirection direction;
        QString sni;
        bool atRight;
    };
    const Case cases[] = {
        {Qt::RightToLeft, "", true},
        {Qt::RightToLeft, "cdn.example.com", true},
        {Qt::LeftToRight, "", false},
        {Qt::LeftToRight, "cdn.example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sni.toStdString() + (c.direction == Qt::RightToLeft ? " rtl" : " ltr"));
        MaskField field({});
        field.setLayoutDirection(c.direction);
        field.resize(363, 50);
        field.setSni(c.sni);
        const QImage shot = grabImage(field);
        // Inside the frame and clear of the chevron's end of the field.
        const QRect text =
            c.direction == Qt::RightToLeft ? QRect(40, 6, field.width() - 46, 38) : QRect(6, 6, field.width() - 46, 38);
        // The field is 363 wide, so the copied part is 317 wide: columns 40 to 356 right to left,
        // 6 to 322 left to right. Frame or chevron pixels inside it would count as ink and spoil
        // the comparison.
        EXPECT_EQ(inkAtRight(shot.copy(text), AppColors::fieldGrey), c.atRight);
    }
}

// The two-line link field shows no scroll bar, also for a link longer than
// two lines.
TEST_F(AddKeyTest, TheLinkFieldShowsNoScrollBar) {
    openScreen("/keys/add");
    screen()->linkField()->setPlainText(QString::fromStdString(vlessLink("a-server-with-a-rather-long-name")).repeated(3));
    QApplication::processEvents();
    // A plain text edit's document reports its height in lines, not pixels, so this asserts that
    // the link really wraps to more than two lines. Otherwise a missing scroll bar would mean
    // nothing.
    EXPECT_GT(screen()->linkField()->document()->size().height(), 2);
    EXPECT_FALSE(screen()->linkField()->verticalScrollBar()->isVisible());
}

// An id that matches no key still opens the edit layout. Saving there must neither create a key
// nor touch the existing one.
TEST_F(AddKeyTest, UnknownIdShowsEmptyFieldsAndSaveOnlyCloses) {
    seedKey(vlessLink("any"));
    openScreen("/keys/no-such-id");
    EXPECT_EQ(screen()->layout(), AddKeyScreen::Layout::editPlain);
    EXPECT_TRUE(screen()->nameField()->text().isEmpty());
    save();
    ASSERT_TRUE(waitForLocation("/my-devices"));
    EXPECT_EQ(keys().keys.size(), 1u);
}

// Where a delete leads depends on what is left: the list of devices while another key remains,
// sign-in once the last one is gone. Declining the question keeps both keys.
TEST_F(AddKeyTest, DeleteAsksAndRemovesTheLastKeyLeadsToSignIn) {
    const auto& t = AppLocalizations::of();
    const std::string first = seedKey(vlessLink("keep"));
    const std::string second = seedKey(vlessLink("gone"));
    openScreen(QString::fromStdString("/keys/" + second));
    tap(screen()->deleteButton());
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialogText(), t.deleteKeyCannotUndo());
    clickDialogButton(t.noDelete());
    ASSERT_TRUE(waitForNoDialog());
    EXPECT_EQ(keys().keys.size(), 2u);

    tap(screen()->deleteButton());
    clickDialogButton(t.yesDelete());
    ASSERT_TRUE(waitForLocation("/my-devices"));
    ASSERT_EQ(keys().keys.size(), 1u);
    EXPECT_EQ(keys().keys[0].id(), first);

    openScreen(QString::fromStdString("/keys/" + first));
    tap(screen()->deleteButton());
    clickDialogButton(t.yesDelete());
    ASSERT_TRUE(waitForLocation("/auth"));
    EXPECT_TRUE(keys().keys.empty());
}

// A connected key puts a question of its own before the delete question. Declining it leaves the
// connection and the key alone, while agreeing disconnects and then goes on to the usual delete
// question.
TEST_F(AddKeyTest, ConnectedKeyRefusesChangesUntilDisconnected) {
    const auto& t = AppLocalizations::of();
    const std::string id = seedKey(vlessLink("busy"));
    ASSERT_TRUE(connectKey(id));
    auto& connection = container->notifier(connectionProvider);
    openScreen(QString::fromStdString("/keys/" + id));

    tap(screen()->deleteButton());
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialogText(), t.changeConnectedKeyDescription());
    clickDialogButton(t.notDisconnectButton());
    ASSERT_TRUE(waitForNoDialog());
    runLoopFor(30ms);
    EXPECT_EQ(connection.state().status(), VpnConnectionStatus::connected);
    EXPECT_EQ(keys().keys.size(), 1u);

    tap(screen()->deleteButton());
    clickDialogButton(t.disconnectButton());
    // One question follows another here, so the wait is for the text of the second one.
    ASSERT_TRUE(runLoopUntil([&] { return dialogText() == t.deleteKeyCannotUndo(); }));
    EXPECT_EQ(service->count("disconnect"), 1u);
    clickDialogButton(t.noDelete());
    ASSERT_TRUE(waitForNoDialog());
    // Declining the delete keeps the key but does not bring the connection back: the disconnect
    // already made still runs to its end.
    EXPECT_EQ(keys().keys.size(), 1u);
    EXPECT_TRUE(runLoopUntil([&] { return connection.state().status() == VpnConnectionStatus::disconnected; }));
}

}  // namespace
}  // namespace tovra::test
