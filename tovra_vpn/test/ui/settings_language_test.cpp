/*
 * These tests drive the settings and language screens by taps and typing, then check the result in
 * the widgets, in the providers and in the store's file. A tap starts a change that finishes on
 * the event loop, so the tests wait for the provider or the file before they look further.
 * Restarting the container over the same folder shows what was really saved. The helpers read the
 * file directly, past the providers, and find controls by object name. The last tests block the
 * store folder or script the server's answers to reach failures and updates.
 */
#include "screens_fixture.h"

#include "tovra_vpn/data/datasources/local/preferences_store.h"
#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_title.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/common/widgets/pixel_radio_item.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/settings/language_screen.h"
#include "tovra_vpn/presentation/mobile/screens/settings/settings_screen.h"
#include "tovra_vpn/presentation/mobile/screens/settings/update_dialog_opener.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "support/run_task.h"
#include "tovra_vpn/testing/blocked_folder.h"
#include "tovra_vpn/testing/shown_child.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <nlohmann/json.hpp>

#include <functional>

namespace tovra::test {
namespace {

using SettingsLanguageTest = ScreensTest;

// Only the data pointer is passed on, so the native name has to end with a zero byte.
QString own(AppLanguage language) { return QString::fromUtf8(language.nativeName().data()); }

// A page may hold several frames, and the first one not hidden gives the title. The check asks
// about the frame's own hidden state and not whether it is on screen, so a page covered by another
// still reports its title. With no such frame the title is empty.
QString visibleTitle(QWidget* page) {
    for (auto* frame : page->findChildren<PageFrame*>())
        if (!frame->isHidden()) return frame->headerTitle()->title();
    return {};
}

// The whole store file as the next start reads it.
nlohmann::json storedFile(const QString& dir) {
    // The result is an object in each case, because callers use value() on it, which throws for
    // other JSON types. A file that can't be opened gives an empty object. Text that doesn't parse
    // gives a discarded value instead of an exception, and that becomes an empty object too, so a
    // polling caller simply tries again.
    QFile file(dir + "/" + QString::fromUtf8(PreferencesStore::kFileName.data()));
    if (!file.open(QIODevice::ReadOnly)) return nlohmann::json::object();
    auto document = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    return document.is_object() ? document : nlohmann::json::object();
}
// In the file a key carries the store's prefix; calls through the storage provider use the bare
// name.
std::string key(const char* name) { return std::string(PreferencesStore::kKeyPrefix) + name; }

// The settings screen's controls by their object names.
PixelActionButton* languageButton(const QWidget* settings) {
    return shownChild<PixelActionButton>(settings, "LanguageButton");
}
PixelRadioItem* radio(const QWidget* settings, const char* name) { return shownChild<PixelRadioItem>(settings, name); }

TEST_F(SettingsLanguageTest, ChoosingALanguageSwitchesEveryOpenScreenAtOnceAndSurvivesARestart) {
    ASSERT_TRUE(waitForSettings());
    // The later checks for a switch mean something only if the start is a known other language.
    ASSERT_EQ(container->read(localeProvider), "en");
    makeNavigator().go("/settings");
    auto* settings = top<SettingsScreen>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(visibleTitle(settings), "Settings");
    EXPECT_EQ(languageButton(settings)->text(), "English");
    tap(languageButton(settings));
    ASSERT_TRUE(runLoopUntil([&] { return top<LanguageScreen>() != nullptr; }));
    auto* languages = top<LanguageScreen>();
    ASSERT_EQ(languages->rows().size(), AppLanguage::kCount);

    struct Row {
        AppLanguage language;
        Qt::LayoutDirection direction;
    };
    // Right-to-left and left-to-right languages alternate, so the direction has to flip at some
    // steps in each way: to the right for ar, back for my, and again for fa and de. German comes
    // last, and the checks after the loop rely on that.
    for (const Row& row : {Row{AppLanguage::ar, Qt::RightToLeft}, Row{AppLanguage::my, Qt::LeftToRight},
                           Row{AppLanguage::fa, Qt::RightToLeft}, Row{AppLanguage::de, Qt::LeftToRight}}) {
        LanguageRow* target = nullptr;
        for (auto* candidate : languages->rows())
            if (candidate->language() == row.language) target = candidate;
        ASSERT_NE(target, nullptr);
        tap(target);
        const std::string code(row.language.code());
        // The provider changes some time after the tap, and the widgets are checked only once it
        // holds the new code.
        ASSERT_TRUE(runLoopUntil([&] { return container->read(localeProvider) == code; })) << code;
        // The expected texts are looked up by code, apart from the localizations the interface
        // currently uses.
        const auto texts = lookupAppLocalizations(AppLocale(QString::fromStdString(code)));
        // Both open screens show the new language, the hidden one too.
        EXPECT_EQ(visibleTitle(languages), texts->language()) << code;
        EXPECT_EQ(visibleTitle(settings), texts->settings()) << code;
        EXPECT_EQ(languageButton(settings)->text(), own(row.language)) << code;
        EXPECT_EQ(QApplication::layoutDirection(), row.direction) << code;
        EXPECT_EQ(languages->layoutDirection(), row.direction) << code;
        EXPECT_EQ(settings->layoutDirection(), row.direction) << code;
        // The tick moved to the chosen row; the screen stays open.
        int selected = 0;
        // Counting the selected rows catches an old tick that stayed, which a look at the chosen
        // row alone would miss.
        for (auto* candidate : languages->rows()) {
            if (candidate->isSelected()) {
                ++selected;
                EXPECT_EQ(candidate->language(), row.language);
            }
        }
        EXPECT_EQ(selected, 1) << code;
        EXPECT_EQ(navigator->currentPage(), languages);
    }

    // Back on the settings screen, which names the language in its own tongue.
    navigator->pop();
    // It is the same settings page as before, so it was updated in place and not built anew.
    EXPECT_EQ(navigator->currentPage(), settings);
    EXPECT_EQ(languageButton(settings)->text(), own(AppLanguage::de));

    // The choice is in the store's file and comes back after a restart.
    ASSERT_TRUE(runLoopUntil([&] { return storedFile(storeDir.path()).value(key("tovra-locale"), "") == "de"; }))
        << storedFile(storeDir.path()).dump();
    restart();
    ASSERT_TRUE(waitForSettings());
    EXPECT_EQ(container->read(localeProvider), "de");
    makeNavigator().go("/settings");
    // The new page takes its language from the store alone, since the old container and its state
    // are gone.
    EXPECT_EQ(visibleTitle(top<SettingsScreen>()), lookupAppLocalizations(AppLocale("de"))->settings());
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
}

TEST_F(SettingsLanguageTest, ASavedCodeOfNoLanguageShowsEnglishAsCurrent) {
    ASSERT_TRUE(waitForSettings());
    // Written past the repository, as an older build or a hand edit might.
    runTask(container->read(storageProvider)->setString("tovra-locale", "xx"));
    // The unknown code was written under the bare key, and the write was awaited, so the new
    // container is sure to load it.
    restart();
    ASSERT_TRUE(waitForSettings());
    makeNavigator().go("/settings/language");
    auto* languages = top<LanguageScreen>();
    ASSERT_NE(languages, nullptr);
    // One selected row is required: none would mean the unknown code matched nothing, and more
    // than one would break the single choice.
    int selected = 0;
    for (auto* row : languages->rows())
        if (row->isSelected()) {
            ++selected;
            EXPECT_EQ(row->language(), AppLanguage::en);
        }
    EXPECT_EQ(selected, 1);
}

TEST_F(SettingsLanguageTest, TheSearchKeepsLanguagesByOwnNameOrCodeInTheFixedOrder) {
    struct Row {
        const char* query;
        std::vector<AppLanguage> kept;
    };
    const std::vector<Row> rows = {
        {"", {}},
        {"  EN  ", {AppLanguage::en}},
        {"a", {AppLanguage::ru, AppLanguage::uk, AppLanguage::ar, AppLanguage::es, AppLanguage::pt, AppLanguage::id,
               AppLanguage::fr, AppLanguage::de, AppLanguage::ms}},
        {"DEUTSCH", {AppLanguage::de}},
        {"日本", {AppLanguage::ja}},
        {"zz", {}},
    };
    // All of them, in the fixed order, when the query is empty.
    const auto all = LanguageScreen::filtered("");
    ASSERT_EQ(all.size(), static_cast<std::size_t>(AppLanguage::kCount));
    // The comparison goes position by position, so it checks the order as well as the content.
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], AppLanguage::values()[i]);
    for (const auto& row : rows) {
        // The empty query was covered above with the full list.
        if (std::string(row.query).empty()) continue;
        std::vector<AppLanguage> expected;
        // Computed independently: own name contains, or code starts with.
        const QString needle = QString::fromUtf8(row.query).trimmed().toLower();
        // Going through the values in their fixed order gives the expected list that order too.
        // The query is trimmed and lowered first, so "  EN  " becomes "en" and matches the code,
        // while "DEUTSCH" becomes "deutsch" and matches the own name. The code is compared by its
        // first two letters.
        for (const AppLanguage language : AppLanguage::values())
            if (own(language).toLower().contains(needle) ||
                QString::fromUtf8(language.code().data(), 2).startsWith(needle))
                expected.push_back(language);
        EXPECT_EQ(LanguageScreen::filtered(QString::fromUtf8(row.query)), expected) << row.query;
    }
    EXPECT_EQ(LanguageScreen::filtered("  EN  ").front(), AppLanguage::en);
    EXPECT_TRUE(LanguageScreen::filtered("zz").empty());
}

TEST_F(SettingsLanguageTest, AQueryThatMatchesNothingShowsNotFoundAndClearingShowsAllAgain) {
    ASSERT_TRUE(waitForSettings());
    makeNavigator().go("/settings/language");
    auto* languages = top<LanguageScreen>();
    ASSERT_NE(languages, nullptr);
    QLineEdit* entry = shownChild<PixelSearchField>(languages, "LanguageSearch")->entry();
    entry->setFocus();
    // Key events go through the field as a user's typing would, so the filter has to react to the
    // edits by itself.
    QTest::keyClicks(entry, "zzq");
    EXPECT_EQ(languages->query(), "zzq");
    EXPECT_TRUE(languages->rows().isEmpty());
    // The notice exists only while the list is empty; it is null again once rows return.
    ASSERT_NE(languages->notFound(), nullptr);
    QStringList texts;
    for (auto* text : languages->notFound()->findChildren<PaintedText*>()) texts << text->text();
    EXPECT_EQ(texts, (QStringList{"Language not found", "Try a different search"}));
    QTest::keyClicks(entry, "");
    // Three backspaces take away "zzq" one letter at a time, and the last one leaves an empty
    // query, which keeps all languages.
    for (int i = 0; i < 3; ++i) QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(languages->rows().size(), AppLanguage::kCount);
    EXPECT_EQ(languages->notFound(), nullptr);
}

TEST_F(SettingsLanguageTest, RadiosStoreTheirChoiceAndAlwaysShowExactlyOneSelection) {
    ASSERT_TRUE(waitForSettings());
    makeNavigator().go("/settings");
    auto* settings = top<SettingsScreen>();
    ASSERT_NE(settings, nullptr);
    // Each sum adds two booleans for one group of radios. The pair (1, 1) means exactly one
    // selected in both groups; a 0 would mean none and a 2 would mean both.
    auto selectedPair = [&] {
        return std::make_pair(radio(settings, "VpnRadio")->isSelected() + radio(settings, "ProxyRadio")->isSelected(),
                              radio(settings, "ReceiveRadio")->isSelected() + radio(settings, "NotReceiveRadio")->isSelected());
    };
    // The store is still empty here, so these are the defaults: VPN mode and no beta updates.
    EXPECT_EQ(selectedPair(), std::make_pair(1, 1));
    EXPECT_TRUE(radio(settings, "VpnRadio")->isSelected());
    EXPECT_TRUE(radio(settings, "NotReceiveRadio")->isSelected());

    tap(radio(settings, "ProxyRadio"));
    // Waiting on the provider shows that the choice went through the settings and was not just
    // painted by the radio.
    ASSERT_TRUE(runLoopUntil([&] { return container->read(settingsProvider).connectMode == ConnectMode::proxy; }));
    EXPECT_TRUE(radio(settings, "ProxyRadio")->isSelected());
    tap(radio(settings, "ReceiveRadio"));
    ASSERT_TRUE(runLoopUntil([&] { return container->read(settingsProvider).receiveBetaUpdates; }));
    EXPECT_TRUE(radio(settings, "ReceiveRadio")->isSelected());
    EXPECT_EQ(selectedPair(), std::make_pair(1, 1));
    // Tapping the selected one again changes nothing.
    tap(radio(settings, "ReceiveRadio"));
    // No change is expected, so there is no condition to wait for. A fixed time lets a wrong late
    // change show up.
    runLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(selectedPair(), std::make_pair(1, 1));

    // Both values must be in the file at the same read before the restart, or the new container
    // could load an older state.
    ASSERT_TRUE(runLoopUntil([&] {
        const auto stored = storedFile(storeDir.path());
        return stored.value(key("Connecting-mode"), "") == "proxy" && stored.value(key("isReceiveBetaVersion"), false);
    }));
    restart();
    ASSERT_TRUE(waitForSettings());
    makeNavigator().go("/settings");
    // The page is asked for again because the restart destroyed the earlier one.
    EXPECT_TRUE(radio(top<SettingsScreen>(), "ProxyRadio")->isSelected());
    EXPECT_TRUE(radio(top<SettingsScreen>(), "ReceiveRadio")->isSelected());
}

// A setting the disk refuses changes nothing and says so where it was made,
// with the alert a refused rename shows.
TEST_F(SettingsLanguageTest, ASettingTheDiskRefusesSaysSoWhereItWasMadeAndChangesNothing) {
    ASSERT_TRUE(waitForSettings());
    makeNavigator().go("/settings");
    auto* settings = top<SettingsScreen>();
    ASSERT_NE(settings, nullptr);
    const auto& t = AppLocalizations::of();
    // Each case splits into finding the control and checking that nothing changed, so the loop
    // below can treat the two radios and the language row alike.
    struct Case {
        const char* name;
        // The widget whose tap asks for the change, on the page it is made on.
        std::function<QWidget*()> control;
        std::function<bool()> unchanged;
    };
    const Case cases[] = {
        {"connect mode", [&] { return radio(settings, "ProxyRadio"); },
         [&] {
             // The setting and both radios are checked, since a radio could move even though the
             // setting was refused.
             return container->read(settingsProvider).connectMode == ConnectMode::vpn &&
                    radio(settings, "VpnRadio")->isSelected() && !radio(settings, "ProxyRadio")->isSelected();
         }},
        {"beta updates", [&] { return radio(settings, "ReceiveRadio"); },
         [&] {
             return !container->read(settingsProvider).receiveBetaUpdates &&
                    radio(settings, "NotReceiveRadio")->isSelected() && !radio(settings, "ReceiveRadio")->isSelected();
         }},
        {"language",
         [&]() -> QWidget* {
             // Finding this control first opens the language screen, which is why the loop calls
             // it before it notes the current page and blocks the folder. It gives null if the
             // screen doesn't open or has no German row.
             tap(languageButton(settings));
             if (!runLoopUntil([&] { return top<LanguageScreen>() != nullptr; })) return nullptr;
             for (auto* row : top<LanguageScreen>()->rows())
                 if (row->language() == AppLanguage::de) return row;
             return nullptr;
         },
         [&] {
             auto* languages = top<LanguageScreen>();
             if (!languages || container->read(localeProvider) != "en") return false;
             // A row has to be selected exactly when it is English, so this fails both for a
             // missing tick on English and for a tick on another row.
             for (auto* row : languages->rows())
                 if (row->isSelected() != (row->language() == AppLanguage::en)) return false;
             return visibleTitle(languages) == t.language();
         }},
    };
    // The text is empty when no dialog is open, when the top one is not an alert, and while it is
    // closing. An alert on its way out therefore can't pass for a new one.
    const auto alertText = [&] {
        DialogRoute* route = DialogRoute::topmost(navigator.get());
        auto* alert = route ? qobject_cast<PixelAlertDialog*>(route->content()) : nullptr;
        return alert && !route->isClosing() ? alert->message() : QString();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.control();
        ASSERT_NE(control, nullptr);
        // Noted after the control was found, so for the language case this is the language screen,
        // where the alert has to appear.
        QWidget* page = navigator->currentPage();
        {
            // The block lasts for this scope only. It has to outlive the wait for the alert,
            // because the save runs after the tap and would succeed if the folder were freed too
            // soon.
            BlockedFolder blocked(storeDir.path());
            ASSERT_TRUE(blocked.ok());
            tap(control);
            ASSERT_TRUE(runLoopUntil([&] { return alertText() == t.error() + "\n\n" + t.somethingWentWrong(); }))
                << alertText().toStdString();
        }
        // Checked once under the open alert and again after it has closed, so a change that comes
        // with the closing is caught too.
        EXPECT_TRUE(c.unchanged());
        EXPECT_EQ(navigator->currentPage(), page);
        for (auto* button : DialogRoute::topmost(navigator.get())->findChildren<QAbstractButton*>())
            if (button->text() == t.closeAction()) tap(button);
        // The next case taps a control on the page, so the dialog has to be gone before the loop
        // goes on.
        ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(navigator.get()) == nullptr; }));
        EXPECT_TRUE(c.unchanged());
        // The language case ends one page deeper than the radios; this returns to the settings
        // screen.
        if (navigator->currentPage() != settings) navigator->pop();
    }
    // Nothing of it reached the file.
    const auto stored = storedFile(storeDir.path());
    // A key that was never written reads as the fallback, so these checks hold for a missing key
    // as well as for an old value.
    EXPECT_NE(stored.value(key("Connecting-mode"), ""), "proxy");
    EXPECT_FALSE(stored.value(key("isReceiveBetaVersion"), false));
    EXPECT_NE(stored.value(key("tovra-locale"), ""), "de");
}

// Builds one version record of the server's answer. The stable flag is always the opposite of the
// beta flag, and the caller chooses the links; the other fields stay the same.
Json versionEntry(bool beta, Json urls) {
    return {{"version", "2.0.9"}, {"os", "windows"}, {"download_urls", std::move(urls)}, {"is_stable", !beta},
            {"has_beta", true}, {"is_beta", beta}, {"is_forbidden", false}, {"is_undesired", false},
            {"is_deprecated", false}};
}

TEST_F(SettingsLanguageTest, ABetaUserReturnsToStableThroughTheUpdateDialogWithTheFirstLink) {
    // Two answers are scripted for the same request. In both the current version is a beta; the
    // first offers an older stable one with two links, the second offers it with none. The script
    // is set before the restart, so it is ready for the first check.
    server->script(Json::array({route(
        "POST", "/api/app_version/check",
        Json::array({answer(200, {{"current_version", versionEntry(true, Json::array())},
                                  {"old_version", versionEntry(false, Json::array({"https://dl.example/stable.exe",
                                                                                   "https://dl.example/other.exe"}))}}),
                     answer(200, {{"current_version", versionEntry(true, Json::array())},
                                  {"old_version", versionEntry(false, Json::array())}})}))}));
    std::vector<QString> opened;
    // The opener is replaced by one that only records the link, so no dialog appears. A call
    // without a widget is not recorded and would leave the wait below to fail.
    extraOverrides.push_back(updateDialogOpenerProvider.overrideWithValue(
        [&opened](QWidget* context, QString url) -> QCoro::Task<void> {
            if (context) opened.push_back(url);
            co_return;
        }));
    // Overrides take effect only when a container is built, so the one just added needs this
    // restart.
    restart();
    ASSERT_TRUE(waitForSettings());
    makeNavigator().go("/settings");
    auto* settings = top<SettingsScreen>();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(runLoopUntil([&] { return shownChild<PixelActionButton>(settings, "ReturnButton") != nullptr; }, std::chrono::seconds(10)));
    tap(shownChild<PixelActionButton>(settings, "ReturnButton"));
    ASSERT_TRUE(runLoopUntil([&] { return !opened.empty(); }));
    // The whole list is compared: one opening, with the first of the two links.
    EXPECT_EQ(opened, std::vector<QString>{"https://dl.example/stable.exe"});

    // The next answer lists no stable link: the block goes while the screen is open.
    runTask(container->notifier(appVersionProvider).check());
    // The same settings page is watched, so the button has to vanish by itself when the provider
    // changes.
    ASSERT_TRUE(runLoopUntil([&] { return shownChild<PixelActionButton>(settings, "ReturnButton") == nullptr; }));
    // The count is still one, so losing the block did not open the dialog again.
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace tovra::test
