/*
 * Exercises the Windows update views from the outside: the progress bar's segment rule, the error
 * texts, the update dialog, and the gate that blocks a forbidden version. The first two checks are
 * plain function calls. The others use a fixture that starts an HTTPS server on loopback, points
 * the update settings at it and at a temporary folder, and puts lambdas in place of the signature
 * check and the process exit. A view test scripts the server's answers first, then shows the
 * widget, then runs the event loop until a condition holds, since downloads and dialogs make
 * progress there.
 */
#include "backend_test_support.h"
#include "https_test_server.h"
#include "shell_fixture.h"

#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/platform/windows/updater/windows_updater.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/windows/gates/forbidden_version_gate.h"
#include "tovra_vpn/presentation/windows/gates/gate_layer.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/windows/updater_error_ui.h"
#include "tovra_vpn/presentation/windows/widgets/pixel_card.h"
#include "tovra_vpn/presentation/windows/widgets/update_progress_text.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_dialog.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_progress_bar.h"
#include "tovra_vpn/presentation/windows/windows_forbidden_overlay.h"
#include "tovra_vpn/presentation/windows/windows_updater_factory.h"
#include "support/run_task.h"
#include "test_ca.h"

#include "async/start_detached.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

namespace tovra::test {
namespace {

// Segment k is lit when percent is greater than 5 * k, so the count is percent / 5 rounded up. 5
// passes 0 but not 5 and lights one segment; 6 passes 0 and 5 but not 10 and lights two.
TEST(ProgressBarTest, SegmentKIsLitOncePercentPassesFiveTimesK) {
    struct Row {
        int percent;
        int lit;
    };
    // 96 to 99 light all twenty: 5 * 19 = 95 is below each of them.
    const std::vector<Row> rows = {{0, 0},   {1, 1},   {2, 1},   {3, 1},   {4, 1},   {5, 1},   {6, 2},
                                   {50, 10}, {95, 19}, {96, 20}, {97, 20}, {98, 20}, {99, 20}, {100, 20}};
    for (const Row& row : rows) {
        int lit = 0;
        // Goes on past the first dark segment: a lit one after a gap would have a k above the
        // count so far and fail.
        for (int k = 0; k < WindowsUpdateProgressBar::kSegments; ++k) {
            if (WindowsUpdateProgressBar::segmentFilled(k, row.percent)) {
                // Lit segments are always the first ones.
                EXPECT_EQ(k, lit) << row.percent;
                ++lit;
            }
        }
        EXPECT_EQ(lit, row.lit) << "percent " << row.percent;
    }
}

TEST(UpdaterErrorTextTest, EachErrorHasItsText) {
    // The English texts are pinned word for word, so a change of wording has to be made here as
    // well.
    const auto en = lookupAppLocalizations(AppLocale("en"));
    EXPECT_EQ(updaterErrorText(UpdaterError::downloadFailed, *en),
              "Couldn't download the update. Check your internet connection and try again.");
    EXPECT_EQ(updaterErrorText(UpdaterError::fileNotFound, *en),
              "The update file is missing. Please download the new version from our website.");
    EXPECT_EQ(updaterErrorText(UpdaterError::runFailed, *en),
              "Couldn't run the installer. Please download the new version from our website.");
    const auto ar = lookupAppLocalizations(AppLocale("ar"));
    // Arabic is compared with the catalogue's own string instead of a literal. The check after it
    // makes sure that this string is not simply the English one.
    EXPECT_EQ(updaterErrorText(UpdaterError::runFailed, *ar), ar->updaterErrorRunFailed());
    EXPECT_NE(ar->updaterErrorRunFailed(), en->updaterErrorRunFailed());
}

// Update views over a loopback HTTPS server; the installer never runs here.
class UpdateViewsTest : public ShellTest {
protected:
    // The override is registered before the base class sets up. Its lambda reads the member
    // through `this` when called, which is why updateSettings can be filled in as the last step
    // here.
    void SetUp() override {
        // Read when an update view makes its updater: a test may change
        // the settings before that.
        overrides.push_back(updateSettingsProvider.overrideWith([this](Ref&) { return updateSettings; }));
        ShellTest::SetUp();
        // The server is built from the authority and the settings need the folder, so both are
        // asserted before use. A fatal failure in SetUp makes googletest skip the test body.
        ASSERT_TRUE(ca.isValid()) << ca.error().toStdString();
        ASSERT_TRUE(updateDir.isValid());
        files = std::make_unique<HttpsTestServer>(ca);
        ASSERT_TRUE(files->isListening());
        UpdateSettings settings;
        settings.updateDir = updateDir.path();
        // The second download source: tests answer /updates/update.exe for it, next to the direct
        // link /update.exe that the view is given.
        settings.fileServerUrl = files->url("/updates/");
        settings.installerPublisher = "Tovra Test Publisher";
        // The server is built on the test authority, so the updater has to be told to accept that
        // certificate too.
        settings.extraCaCertificates = {ca.caCertificate};
        // Longer than the 10 seconds a test waits for progress, so a stalled download stays on
        // screen to be looked at. The hung-download test shortens it.
        settings.inactivityLimit = std::chrono::seconds(30);
        // Gives a reason for refusal whatever the file holds, so even a finished download would
        // not get as far as starting the installer.
        settings.verifier = [](const win32::InstallerFile&,
                               const win32::InstallerSigner&) -> std::optional<std::string> { return "not signed"; };
        // Records the code instead of ending the test process; tests then check that the list is
        // still empty.
        settings.exitProcess = [this](int code) { exits.push_back(code); };
        updateSettings = settings;
    }

    // 1000 bytes announced, 420 sent, then nothing: 42 %.
    void stallAt42(const QString& path) {
        HttpsTestServer::Answer stalled;
        stalled.body = QByteArray(1000, 'x');
        stalled.stallAfter = 420;
        files->answer(path, stalled);
    }
    // Where the download is expected to land. The dialog test checks that the file is there during
    // the download and gone after the cancel.
    QString installer() const { return updateDir.filePath("update.exe"); }

    // Declared before `files`, so it is destroyed after the server that was built from it.
    TestCa ca;
    QTemporaryDir updateDir;
    std::unique_ptr<HttpsTestServer> files;
    std::vector<int> exits;
    UpdateSettings updateSettings;
};

TEST_F(UpdateViewsTest, DialogShowsProgressAndCancelClosesItAtOnceWithoutAnError) {
    stallAt42("/update.exe");
    // The update-file server would answer too, but the cancel comes first.
    showInWindow(&navigator());
    // Taken before the dialog opens, as the base for the dimmed colour compared further down.
    const QRgb pageColour = grabImage(*window).pixel(5, 5);
    bool closed = false;
    // Has no captures: what the coroutine needs comes in as parameters, which live in its frame.
    // The url is taken by value so the frame owns it, while `views` and `done` refer to objects
    // that must outlive the task.
    auto dialogDone = [](ProviderContainer& views, QWidget* page, QString url, bool* done) -> QCoro::Task<void> {
        auto dialog = showWindowsUpdateDialog(views, page, url);
        co_await std::move(dialog);
        *done = true;
    };
    startDetached(dialogDone(*container, nav->currentPage(), files->url("/update.exe"), &closed), "dialog");
    // Looked up without running the loop first, so the dialog has to open before the task first
    // suspends.
    DialogRoute* route = DialogRoute::topmost(window.get());
    ASSERT_NE(route, nullptr);
    // A QPointer turns null when the dialog is destroyed, so the wait below can test it before
    // reading the updater.
    QPointer<WindowsUpdateDialog> dialog = qobject_cast<WindowsUpdateDialog*>(route->content());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(runLoopUntil([&] { return dialog && dialog->updater().received() == 420; }, std::chrono::seconds(10)));
    EXPECT_EQ(dialog->updater().percent(), 42);

    auto* text = dialog->findChild<UpdateProgressText*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Loading 42%...");
    auto* bar = dialog->findChild<WindowsUpdateProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // 42 passes 5 * 8 = 40 but not 5 * 9 = 45, so segments 0 to 8 are lit, which makes nine.
    EXPECT_EQ(bar->filledCount(), 9);
    const QImage shot = grabImage(*bar);
    // Segment 8 is the last lit one and 9 the first dark one, so these two pixels pin both sides
    // of the edge as it is painted.
    EXPECT_EQ(shot.pixel(bar->segmentRect(8).center().toPoint()), AppColors::accentBlue);
    EXPECT_NE(shot.pixel(bar->segmentRect(9).center().toPoint()), AppColors::accentBlue);
    // Black at 75 % over the page: a quarter of the page's colour is left.
    const QRgb dimmed = grabImage(*window).pixel(5, 5);
    // A quarter of 255 is about 64. A red of 200 should come out as 200 * 64 / 255 = 50; the
    // tolerance of 2 leaves room for rounding in the blending.
    EXPECT_NEAR(qRed(dimmed), qRed(pageColour) * 64 / 255, 2);
    EXPECT_NEAR(qBlue(dimmed), qBlue(pageColour) * 64 / 255, 2);
    shoot(*window, "update-dialog");

    // The partial file must exist at this point, or its absence after the cancel would prove
    // nothing.
    ASSERT_TRUE(QFile::exists(installer()));
    tap(dialog->findChild<PixelActionButton*>("CancelButton"));
    ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    EXPECT_EQ(DialogRoute::topmost(window.get()), nullptr) << "no error dialog after a cancel";
    EXPECT_FALSE(QFile::exists(installer()));
    // Keeps the loop running for a while, so that an error dialog that came up late would still be
    // caught.
    runLoopFor(std::chrono::milliseconds(600));
    EXPECT_EQ(DialogRoute::topmost(window.get()), nullptr);
    EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateViewsTest, DialogThatFailsClosesAndShowsTheErrorText) {
    HttpsTestServer::Answer missing;
    missing.status = 404;
    // Both sources answer 404, so there is nowhere left to download from and the dialog has to
    // give up.
    files->answer("/update.exe", missing);
    files->answer("/updates/update.exe", missing);
    showInWindow(&navigator());
    startDetached(showWindowsUpdateDialog(*container, nav->currentPage(), files->url("/update.exe")), "dialog");
    auto* first = DialogRoute::topmost(window.get());
    ASSERT_NE(first, nullptr);
    QPointer<DialogRoute> guarded(first);
    // Waits for two things at once: the progress route has been deleted, which makes `guarded`
    // null, and an alert is on top. Checking the top alone would not show that the first dialog is
    // gone.
    ASSERT_TRUE(runLoopUntil([&] {
        DialogRoute* top = DialogRoute::topmost(window.get());
        return !guarded && top && qobject_cast<PixelAlertDialog*>(top->content());
    }, std::chrono::seconds(20)));
    auto* alert = qobject_cast<PixelAlertDialog*>(DialogRoute::topmost(window.get())->content());
    EXPECT_EQ(alert->message(), "Couldn't download the update. Check your internet connection and try again.");
}

// Counts the layer itself as well as the widgets inside it. A null `at`, which childAt() returns
// where no child lies, is not covered.
bool covers(const QWidget* layer, const QWidget* at) { return at == layer || (at && layer->isAncestorOf(at)); }

// A version check that says the running version is forbidden and names the
// download link.
Json forbiddenAnswer(const QString& link, bool forbidden) {
    // Starts from a full set of fields for an allowed version 2.0.9, then update() overwrites
    // those named in `changes` and leaves the others. Passing just is_forbidden therefore keeps
    // the version number and the empty link list.
    auto entry = [](Json changes) {
        Json json = {{"version", "2.0.9"},    {"os", "windows"},      {"download_urls", Json::array()},
                     {"is_stable", true},     {"has_beta", false},    {"is_beta", false},
                     {"is_forbidden", false}, {"is_undesired", false}, {"is_deprecated", false},
                     {"user_message", nullptr}};
        json.update(changes);
        return json;
    };
    // The link belongs to new_version; the current version's download_urls stays empty.
    return answer(200, {{"current_version", entry({{"is_forbidden", forbidden}})},
                        {"new_version", entry({{"version", "2.1.0"},
                                               {"download_urls", Json::array({link.toStdString()})}})}});
}

// Puts the real gate and overlay over scripted version checks. Call answerVersions() before
// makeGate(), because the first check goes out without the test asking for it.
class ForbiddenGateTest : public UpdateViewsTest {
protected:
    void answerVersions(Json answers) {
        // The array supplies the answers to successive checks in order.
        backend().script(Json::array({route("POST", "/api/app_version/check", std::move(answers))}));
    }
    // The gate around the navigator, with the real overlay.
    ForbiddenVersionGate* makeGate() {
        // The gate takes a function that builds the overlay, not a finished widget: the overlay
        // goes away when the version is allowed again.
        auto* gate = new ForbiddenVersionGate(
            *container, &navigator(), AppColors::barrierDim,
            [](QWidget*, ProviderContainer& c) -> QWidget* { return new WindowsForbiddenOverlay(c); });
        showInWindow(gate);
        return gate;
    }
};

TEST_F(ForbiddenGateTest, BlocksFocusBackAndTapsAndGoesWhenTheVersionIsAllowed) {
    // Three answers for three checks. The check made at the start gets an empty object, which must
    // not block; the first checkVersion() below gets a forbidden version and the second an allowed
    // one.
    answerVersions(Json::array({answer(200, Json::object()), forbiddenAnswer(files->url("/update.exe"), true),
                                forbiddenAnswer(files->url("/update.exe"), false)}));
    ForbiddenVersionGate* gate = makeGate();
    ASSERT_TRUE(runLoopUntil([&] { return backend().requestsTo("/api/app_version/check").size() == 1; }));
    // The request has arrived, but its answer may still be on the way, so the loop runs a little
    // longer before the gate is checked.
    runLoopFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(gate->isBlocking());
    // Shows that the field can take the focus while nothing blocks, so that the refusal below can
    // be put down to the gate.
    pageField()->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), pageField());

    // A second page gives Back and Escape something to pop: if a key got through the gate, the
    // depth would drop from 2 to 1.
    static_cast<void>(nav->push("/keys"));
    ASSERT_EQ(nav->depth(), 2);
    checkVersion();
    // Asserted without running the loop again, so the check has to be complete when checkVersion()
    // returns.
    ASSERT_TRUE(gate->isBlocking());
    auto* overlay = qobject_cast<WindowsForbiddenOverlay*>(gate->overlay());
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->alert(), nullptr);
    EXPECT_EQ(overlay->alert()->title(), "Warning");
    EXPECT_EQ(overlay->alert()->message(), lookupAppLocalizations(AppLocale("en"))->isForbiddenVersionDescr());
    ASSERT_EQ(overlay->alert()->pushButtons().size(), 1);
    EXPECT_EQ(overlay->alert()->pushButtons()[0]->text(), "update");
    shoot(*window, "forbidden-overlay");

    // Focus cannot reach the pages, back does nothing, taps on the barrier do nothing.
    pageField()->setFocus();
    EXPECT_NE(QApplication::focusWidget(), pageField());
    EXPECT_TRUE(gate->layer()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == gate->layer());
    // The focus widget is read afresh for each key, since a key may move the focus. Tab is tried
    // as well because it could carry the focus out of the layer.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Back);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(nav->depth(), 2);
    EXPECT_NE(QApplication::focusWidget(), pageField());
    tap(gate->layer(), QPoint(5, 5));
    EXPECT_TRUE(gate->isBlocking());
    // childAt() returns the topmost visible child at a point, so this checks the stacking order
    // and not just that the layer exists.
    EXPECT_TRUE(covers(gate->layer(), window->childAt(QPoint(5, 5))));

    // A dialog opened on the window later stays under the overlay.
    startDetached(showPixelAlert(nav->currentPage(), "later", "opened under the gate", {}), "alert");
    runLoopFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(covers(gate->layer(), window->childAt(QPoint(5, 5))));
    // The corner alone would not show whether something further inside the window lies above the
    // layer.
    EXPECT_TRUE(covers(gate->layer(), window->childAt(QPoint(196, 376))));

    checkVersion();
    EXPECT_FALSE(gate->isBlocking());
    // Blocking has to end right after the check, while the overlay itself is given a turn of the
    // event loop to go away.
    runLoopFor(std::chrono::milliseconds(5));
    EXPECT_EQ(gate->overlay(), nullptr);
    // The alert opened under the gate is still there and has to be closed before the page's field
    // is expected to take the focus.
    DialogRoute::closeTop(window.get());
    runLoopFor(std::chrono::milliseconds(5));
    pageField()->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), pageField());
}

TEST_F(ForbiddenGateTest, HungDownloadEndsWithTheErrorAndTheButtonTriesAgain) {
    updateSettings.inactivityLimit = std::chrono::milliseconds(400);
    // Drops the value the provider may already hold, so that the next read calls the override
    // again and sees the shorter limit.
    container->invalidate(updateSettingsProvider);
    stallAt42("/update.exe");
    HttpsTestServer::Answer stalledToo;
    stalledToo.body = QByteArray(1000, 'y');
    // 100 of 1000 bytes is 10 %, against 42 % for the direct link, so the percentage tells which
    // source is being read.
    stalledToo.stallAfter = 100;
    files->answer("/updates/update.exe", stalledToo);
    answerVersions(Json::array({forbiddenAnswer(files->url("/update.exe"), true)}));
    ForbiddenVersionGate* gate = makeGate();
    ASSERT_TRUE(runLoopUntil([&] { return gate->isBlocking(); }, std::chrono::seconds(10)));
    auto* overlay = qobject_cast<WindowsForbiddenOverlay*>(gate->overlay());
    ASSERT_NE(overlay, nullptr);

    tap(overlay->alert()->pushButtons()[0]);
    EXPECT_TRUE(overlay->isBusy());
    // Each source stalls for the inactivity limit before the next is tried.
    ASSERT_TRUE(runLoopUntil([&] { return overlay->card() != nullptr && overlay->updater().received() > 0; },
                             std::chrono::seconds(10)));
    EXPECT_EQ(overlay->card()->title(), "update.exe");
    // The percentage and the text are read without running the loop in between, so both belong to
    // the same moment of the download.
    const int percent = overlay->updater().percent();
    // Either source may be the current one when the wait ends, so both stalling points are
    // accepted.
    EXPECT_TRUE(percent == 42 || percent == 10) << percent;
    EXPECT_EQ(overlay->card()->findChild<UpdateProgressText*>()->text(), QString("Loading %1%...").arg(percent));
    shoot(*window, "forbidden-progress");

    // Both sources stop sending: the updater's inactivity limit ends the wait.
    ASSERT_TRUE(runLoopUntil([&] { return !overlay->isBusy(); }, std::chrono::seconds(20)));
    // The alert has to be back in place of the progress card, as its button starts the next try.
    ASSERT_NE(overlay->alert(), nullptr);
    EXPECT_EQ(overlay->error(), UpdaterError::downloadFailed);
    EXPECT_EQ(overlay->alert()->message(),
              "Couldn't download the update. Check your internet connection and try again.");
    // A failed download must not lift the block.
    EXPECT_TRUE(gate->isBlocking());
    shoot(*window, "forbidden-error");

    // The second try gets a 404 from both sources, so it ends without waiting for the inactivity
    // limit.
    HttpsTestServer::Answer missing;
    missing.status = 404;
    files->answer("/update.exe", missing);
    files->answer("/updates/update.exe", missing);
    tap(overlay->alert()->pushButtons()[0]);
    EXPECT_TRUE(overlay->isBusy());
    // The old error has to be cleared when the new try starts. Otherwise the check after the wait
    // could pass on the value left by the first try.
    EXPECT_FALSE(overlay->error().has_value());
    ASSERT_TRUE(runLoopUntil([&] { return !overlay->isBusy(); }, std::chrono::seconds(20)));
    EXPECT_EQ(overlay->error(), UpdaterError::downloadFailed);
    EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace tovra::test
