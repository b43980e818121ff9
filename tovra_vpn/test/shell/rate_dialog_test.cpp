#include "backend_test_support.h"
#include "shell_fixture.h"

#include "async/start_detached.h"
#include "support/run_task.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"
#include "tovra_vpn/testing/shown_child.h"
#include "tovra_vpn/presentation/windows/widgets/rate_dialog.h"
#include "tovra_vpn/presentation/providers/csat_repository_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/windows/windows_startup_gate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// Stars are 52 px apart and a star's range includes its left edge: 103.9 still gives 2, while 104
// gives 3. Distances outside the row are clamped, so -30 gives 1 and 900 gives 5.
TEST(RateDialogRatingTest, DistanceAlongTheRowPicksTheStar) {
    struct Row {
        qreal dx;
        int rating;
    };
    for (const Row& row : {Row{0, 1}, Row{51, 1}, Row{52, 2}, Row{103.9, 2}, Row{104, 3}, Row{250, 5}, Row{-30, 1},
                           Row{900, 5}}) {
        EXPECT_EQ(RateDialog::ratingFromDx(row.dx), row.rating) << row.dx;
    }
}

// The defaulted comparison lets whole lists of submissions be compared, which checks count and
// order together.
struct Submitted {
    QString message;
    int rating;
    bool operator==(const Submitted&) const = default;
};

class RateDialogTest : public ShellTest {
protected:
    // Opens the window over the home page and returns it.
    RateDialog* open() {
        showInWindow(&navigator());
        // The coroutine runs until it first suspends, so the dialog's route is already in place
        // when it is looked up below.
        startDetached(run(), "rate dialog");
        DialogRoute* route = DialogRoute::topmost(window.get());
        return route ? qobject_cast<RateDialog*>(route->content()) : nullptr;
    }
    // The callbacks only record into the fixture. The closed flag is set after the dialog's task
    // has ended, so waiting for it also covers whatever the window sends while closing.
    QCoro::Task<void> run() {
        RateDialog::OnRated onRated = [this](int rating) { rated.push_back(rating); };
        std::function<void()> onShown = [this] { ++shown; };
        RateDialog::OnSubmit onSubmit = [this](const QString& message, int rating) {
            submitted.push_back({message, rating});
        };
        auto dialog =
            showRateDialog(nav->currentPage(), launcher, std::move(onRated), std::move(onShown), std::move(onSubmit));
        co_await std::move(dialog);
        closed = true;
    }
    QWidget* stars(RateDialog* dialog) { return dialog->starRow(); }

    RecordingUrlLauncher launcher;
    // The centre of star `index` (from 0) as the row lays it out.
    QPoint starCentre(RateDialog* dialog, int index) {
        QWidget* row = stars(dialog);
        // Index 2 gives 2 * 52 + 23 = 127 px from the reading start. Right to left the same
        // distance is taken from the right edge, with one less because pixels count from 0.
        const int x = index * 52 + 23;
        return {row->layoutDirection() == Qt::RightToLeft ? row->width() - 1 - x : x, 23};
    }
    // Stars count from 1 here but from 0 in starCentre. The press chooses the rating and the
    // release commits it.
    void commit(RateDialog* dialog, int star) {
        QTest::mousePress(stars(dialog), Qt::LeftButton, Qt::NoModifier, starCentre(dialog, star - 1));
        QTest::mouseRelease(stars(dialog), Qt::LeftButton, Qt::NoModifier, starCentre(dialog, star - 1));
    }
    // Moves the fixture's clock past the delay and then runs the event loop briefly, so the step
    // that became due takes place without a real wait.
    void advance() {
        time->advance(std::chrono::milliseconds(RateDialog::kAdvanceDelayMs));
        runLoopFor(2ms);
    }
    // Looks only in the current body and gives null when no button has the label, which is also
    // how a test checks that a button has gone. Labels are compared as shown, so they depend on
    // the language.
    PixelActionButton* button(RateDialog* dialog, const QString& label) {
        for (auto* b : dialog->body()->findChildren<PixelActionButton*>())
            if (b->text() == label) return b;
        return nullptr;
    }
    // Taps the route near its corner, outside the window itself, and waits until the dialog's task
    // has ended.
    void closeByBarrier() {
        tap(DialogRoute::topmost(window.get()), QPoint(3, 3));
        ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    }

    std::vector<int> rated;
    int shown = 0;
    std::vector<Submitted> submitted;
    bool closed = false;
};

TEST_F(RateDialogTest, TheStarUnderThePointerIsChosenInEnglishAndArabic) {
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        RateDialog* dialog = open();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(shown, 1);
        QWidget* row = stars(dialog);
        EXPECT_EQ(row->layoutDirection(), std::string(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        // These presses have no release between them. Each one changes the rating shown, but
        // nothing is committed, which is why the list below holds only the 3.
        for (int star = 1; star <= 5; ++star) {
            QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, starCentre(dialog, star - 1));
            EXPECT_EQ(dialog->rating(), star);
        }
        QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, starCentre(dialog, 2));
        // Pointer up commits the rating it shows.
        QTest::mouseRelease(row, Qt::LeftButton, Qt::NoModifier, starCentre(dialog, 2));
        EXPECT_EQ(rated, std::vector<int>({3}));
        shoot(*window, "rate-stars");
        DialogRoute::closeTop(window.get());
        ASSERT_TRUE(runLoopUntil([&] { return closed; }));
        // Both languages share one fixture. A flag left true would end the next wait at once, and
        // old ratings would mix with new ones.
        closed = false;
        rated.clear();
        shown = 0;
    }
}

TEST_F(RateDialogTest, DraggingLightsTheStarsUpToThePointerFromTheReadingStart) {
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        RateDialog* dialog = open();
        ASSERT_NE(dialog, nullptr);
        QWidget* row = stars(dialog);
        QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, starCentre(dialog, 0));
        for (int star = 1; star <= 5; ++star) {
            // The event is built by hand so that it carries the held left button, as in a drag. A
            // move has no button of its own, hence NoButton next to it.
            QMouseEvent move(QEvent::MouseMove, starCentre(dialog, star - 1), row->mapToGlobal(starCentre(dialog, star - 1)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(row, &move);
            EXPECT_EQ(dialog->rating(), star);
        }
        // The lit stars are the ones from the reading start: check the pixels.
        const QImage shot = grabImage(*row);
        const QPoint firstStar = starCentre(dialog, 0);
        const QPoint lastStar = starCentre(dialog, 4);
        // With five stars chosen, the first and the last must have the same colour.
        EXPECT_EQ(shot.pixel(firstStar), shot.pixel(lastStar));
        QMouseEvent back(QEvent::MouseMove, starCentre(dialog, 1), row->mapToGlobal(starCentre(dialog, 1)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &back);
        EXPECT_EQ(dialog->rating(), 2);
        const QImage two = grabImage(*row);
        // With two chosen, the third differs from the first and the second matches it. The points
        // follow the reading direction, so in Arabic this proves that the stars light up from the
        // right.
        EXPECT_NE(two.pixel(starCentre(dialog, 0)), two.pixel(starCentre(dialog, 2)));
        EXPECT_EQ(two.pixel(starCentre(dialog, 0)), two.pixel(starCentre(dialog, 1)));
        QTest::mouseRelease(row, Qt::LeftButton, Qt::NoModifier, starCentre(dialog, 1));
        // The drag passed over all five stars, but only the one under the pointer at release is
        // reported.
        EXPECT_EQ(rated, std::vector<int>({2}));
        DialogRoute::closeTop(window.get());
        ASSERT_TRUE(runLoopUntil([&] { return closed; }));
        closed = false;
        rated.clear();
    }
}

// The question and hints are dark ink: every view lies on the window's grey
// face, in either direction.
TEST_F(RateDialogTest, EveryViewLiesOnTheGreyFace) {
    struct Case {
        const char* view;
        int star;
        bool later;
    };
    for (const char* language : {"en", "ar"}) {
        useLanguage(language);
        // Star 0 means no commit, so the window stays on the stars. A 2 leads to the problem view,
        // a 5 to the thanks view, and "later" from there to done.
        for (const Case& c :
             {Case{"stars", 0, false}, Case{"problem", 2, false}, Case{"thanks", 5, false}, Case{"done", 5, true}}) {
            SCOPED_TRACE(std::string(language) + " " + c.view);
            closed = false;
            RateDialog* dialog = open();
            ASSERT_NE(dialog, nullptr);
            if (c.star) {
                commit(dialog, c.star);
                advance();
            }
            if (c.later) tap(button(dialog, AppLocalizations::of().rateLater()));
            runLoopFor(2ms);
            QWidget* body = dialog->body();
            ASSERT_NE(body, nullptr);
            // The picture is of the whole window, so points in the body are mapped to window
            // coordinates before they are compared.
            const QImage shot = grabImage(*window);
            // Inside the 20 px side margins, where no part of the view is drawn.
            for (const QPoint at :
                 {QPoint(4, 4), QPoint(body->width() - 5, 4), QPoint(4, 30), QPoint(body->width() - 5, 30)}) {
                EXPECT_EQ(shot.pixel(body->mapTo(window.get(), at)), AppColors::faceGrey) << at.x() << "," << at.y();
            }
            DialogRoute::closeTop(window.get());
            ASSERT_TRUE(runLoopUntil([&] { return closed; }));
        }
    }
}

TEST_F(RateDialogTest, HighRatingIsSentAtOnceThenThanksThenDone) {
    RateDialog* dialog = open();
    commit(dialog, 5);
    EXPECT_EQ(rated, std::vector<int>({5}));
    // A high rating goes out on release, while the stars are still shown. Closing the window
    // during the delay would not lose it.
    EXPECT_EQ(submitted, std::vector<Submitted>({{"", 5}}));
    EXPECT_EQ(dialog->view(), RateDialog::View::stars);
    advance();
    EXPECT_EQ(dialog->view(), RateDialog::View::thanks);
    shoot(*window, "rate-thanks");
    auto* store = dialog->body()->findChild<PixelDashboardButton*>();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->text(), "microsoft store");
    tap(store);
    EXPECT_EQ(launcher.launched, QStringList({storeProductLink()}));
    EXPECT_TRUE(storeProductLink().startsWith("ms-windows-store://pdp/?productid="));
    EXPECT_EQ(dialog->view(), RateDialog::View::done);
    shoot(*window, "rate-done");
    tap(button(dialog, "ok"));
    ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    // Neither the store button nor ok may send the rating again.
    EXPECT_EQ(submitted.size(), 1u);
    EXPECT_EQ(rated.size(), 1u);
}

TEST_F(RateDialogTest, LaterThenOkSendsOnlyTheFirstRating) {
    RateDialog* dialog = open();
    commit(dialog, 5);
    advance();
    tap(button(dialog, "later"));
    tap(button(dialog, "ok"));
    ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    EXPECT_EQ(submitted, std::vector<Submitted>({{"", 5}}));
    EXPECT_EQ(rated, std::vector<int>({5}));
}

TEST_F(RateDialogTest, LowRatingSendsTheMarkedProblemsInOrderAndTheTrimmedText) {
    RateDialog* dialog = open();
    commit(dialog, 2);
    // A low rating is recorded on release but held back from submission, since the user may still
    // describe the problem.
    EXPECT_TRUE(submitted.empty());
    advance();
    ASSERT_EQ(dialog->view(), RateDialog::View::problem);
    tap(button(dialog, "slow"));
    tap(button(dialog, "no traffic"));
    EXPECT_TRUE(button(dialog, "slow")->isPressedLook());
    EXPECT_FALSE(button(dialog, "disconnects")->isPressedLook());
    QTest::keyClicks(shownChild<QPlainTextEdit>(dialog, "ProblemField"), "  pages hang  ");
    shoot(*window, "rate-problem");
    tap(button(dialog, "submit"));
    // The marked problems are joined with a comma in the order they were tapped. The typed text
    // follows on a new line without its outer spaces.
    EXPECT_EQ(submitted, std::vector<Submitted>({{"slow, no traffic\npages hang", 2}}));
    EXPECT_EQ(dialog->view(), RateDialog::View::done);
    EXPECT_EQ(button(dialog, "submit"), nullptr);
    closeByBarrier();
    // Closing from the done view must not repeat what submit has already sent.
    EXPECT_EQ(submitted.size(), 1u);
}

// The taps give slow, then slow and disconnects, then disconnects alone, then disconnects and
// slow. Unmarking removes the entry and marking again appends it, so the order is that of the
// latest marks.
TEST_F(RateDialogTest, ProblemMarkedUnmarkedAndMarkedAgainCountsOnceInItsNewPlace) {
    RateDialog* dialog = open();
    commit(dialog, 1);
    advance();
    tap(button(dialog, "slow"));
    tap(button(dialog, "disconnects"));
    tap(button(dialog, "slow"));
    EXPECT_FALSE(button(dialog, "slow")->isPressedLook());
    tap(button(dialog, "slow"));
    EXPECT_EQ(dialog->chosenProblems(), QStringList({"disconnects", "slow"}));
    tap(button(dialog, "submit"));
    EXPECT_EQ(submitted, std::vector<Submitted>({{"disconnects, slow", 1}}));
}

TEST_F(RateDialogTest, ClosingDecidesWhetherALowRatingIsSent) {
    struct Case {
        const char* name;
        int rating;
        bool reachProblemView;
        bool back;
        std::vector<Submitted> sent;
    };
    // A low rating is sent on closing only if the problem view is open at that moment. Closing
    // before the delay has passed sends nothing, and going back withdraws the commit. In all three
    // cases the rating has been recorded once.
    for (const Case& c : {Case{"problem view then barrier", 3, true, false, {{"", 3}}},
                          Case{"closed within 450 ms", 1, false, false, {}},
                          Case{"back then closed", 2, true, true, {}}}) {
        SCOPED_TRACE(c.name);
        submitted.clear();
        rated.clear();
        closed = false;
        RateDialog* dialog = open();
        commit(dialog, c.rating);
        if (c.reachProblemView) advance();
        if (c.back) {
            tap(button(dialog, "back"));
            EXPECT_EQ(dialog->view(), RateDialog::View::stars);
            EXPECT_FALSE(dialog->committed());
        }
        closeByBarrier();
        EXPECT_EQ(submitted, c.sent);
        EXPECT_EQ(rated, std::vector<int>({c.rating}));
        // The pending step finds the window gone.
        advance();
    }
}

TEST_F(RateDialogTest, BackThenHighRatingRecordsTwiceAndSendsOnce) {
    RateDialog* dialog = open();
    commit(dialog, 2);
    advance();
    tap(button(dialog, "back"));
    commit(dialog, 5);
    // Going back allows a second commit, and each commit is recorded. Only the 5 is submitted,
    // because the 2 was withdrawn before the window closed.
    EXPECT_EQ(rated, std::vector<int>({2, 5}));
    EXPECT_EQ(submitted, std::vector<Submitted>({{"", 5}}));
    advance();
    EXPECT_EQ(dialog->view(), RateDialog::View::thanks);
}

TEST_F(RateDialogTest, TouchingALowStarAfterAHighCommitLeadsToTheProblemViewAndSendsNothingMore) {
    RateDialog* dialog = open();
    commit(dialog, 5);
    // This touch falls within the delay after the first commit. It changes the rating shown but
    // does not commit again, so the recorded list stays at 5. The delayed step then goes by the
    // current rating of 2 and opens the problem view, whose submit adds nothing to the one
    // submission already made.
    QTest::mousePress(stars(dialog), Qt::LeftButton, Qt::NoModifier, starCentre(dialog, 1));
    QTest::mouseRelease(stars(dialog), Qt::LeftButton, Qt::NoModifier, starCentre(dialog, 1));
    EXPECT_EQ(dialog->rating(), 2);
    advance();
    EXPECT_EQ(dialog->view(), RateDialog::View::problem);
    tap(button(dialog, "submit"));
    closeByBarrier();
    EXPECT_EQ(submitted, std::vector<Submitted>({{"", 5}}));
    EXPECT_EQ(rated, std::vector<int>({5}));
}

// Through the shell: the prompt opens on its own and one rating reaches the
// stand-in backend with the shell's source.
TEST_F(RateDialogTest, OneRatingReachesTheBackendThroughTheShell) {
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        backend().reset();
        QTemporaryDir fresh;
        // Each language starts from empty storage, so the rating saved in the first round cannot
        // affect the prompt in the second.
        storage = std::make_shared<StorageDataSourceImpl>(fresh.path());
        // The override makes the shell use the same storage that the test fills before the start
        // and reads at the end.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{storageProvider.overrideWithValue(storage)});
        // The session is stored before the gate exists, so the shell finds it when it decides
        // about the prompt.
        runTask(container->read(csatRepositoryProvider)->recordSuccessfulSession(1h));
        StandinWindowService windowService;
        StandinTrayService tray;
        StandinShellConnection connection;
        nav = nullptr;
        // The gate is given pointers to this round's local objects and has to be deleted before
        // they go out of scope.
        auto* gate = new WindowsStartupGate(*container, &navigator(),
                                           {&windowService, &tray, &connection, &clock, &launcher, [](int) {}});
        showInWindow(gate);
        ASSERT_TRUE(runLoopUntil([&] {
            DialogRoute* route = DialogRoute::topmost(window.get());
            return route && qobject_cast<RateDialog*>(route->content());
        }));
        auto* dialog = qobject_cast<RateDialog*>(DialogRoute::topmost(window.get())->content());
        commit(dialog, 4);
        advance();
        ASSERT_EQ(dialog->view(), RateDialog::View::thanks);
        tap(button(dialog, AppLocalizations::of().rateLater()));
        ASSERT_TRUE(runLoopUntil([&] { return backend().requestsTo("/api/csat/rating").size() == 1; }, 10s));
        // The wait above ends at the first request. This extra time lets a second one arrive,
        // which the count below would then catch.
        runLoopFor(50ms);
        const Json requests = backend().requestsTo("/api/csat/rating");
        ASSERT_EQ(requests.size(), 1u);
        // The backend keeps the request body as text, so it is parsed once more. Comparing parsed
        // values ignores the order of keys and the spacing.
        const Json body = Json::parse(requests[0]["body"].get<std::string>());
        EXPECT_EQ(body, Json::parse(R"({"rating": 4, "message": "", "user_id": null, "source": "windows_rate_dialog"})"));
        // Showing the prompt and rating in it must both have been saved, not just sent.
        const CsatData data = runTask(container->read(csatRepositoryProvider)->load());
        EXPECT_TRUE(data.lastShownAt.has_value());
        EXPECT_TRUE(data.lastRatedAt.has_value());
        DialogRoute::closeTop(window.get());
        runLoopFor(5ms);
        // The widget leaves the layout before it is deleted, so the window is free for the next
        // round's gate.
        window->layout()->removeWidget(gate);
        delete gate;
        nav = nullptr;
    }
}

}  // namespace
}  // namespace tovra::test
