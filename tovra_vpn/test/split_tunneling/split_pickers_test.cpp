// The two application pickers over a table of running programs, the file
// picker's stand-in and real launcher folders.
#include "split_ui_fixture.h"

#include "async/start_detached.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/common/widgets/pixel_checkbox.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/app_avatar.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/installed_app_picker_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/outside_text.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_app_list_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/windows_app_picker_screen.h"
#include "tovra_vpn/testing/shown_child.h"
#include "support/run_task.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace tovra::test {
namespace {

// Opens the application list over a table of three running programs. push() shows a picker and
// notes what it closes with in `result` and `closed`; the static helpers read and drive the picker
// through its visible widgets, as a user would.
class SplitPickersTest : public SplitUiTest {
protected:
    void SetUp() override {
        SplitUiTest::SetUp();
        // The table is not in label order, so the Alpha, Beta, Zed order that a test sees has to
        // come from sorting.
        programs = {{1, R"(C:\Apps\Zed\zed.exe)"}, {2, R"(C:\Apps\Alpha\Alpha.exe)"}, {3, R"(C:\Apps\Beta\beta.exe)"}};
        // Just one program has an icon, so the rows of the other two have to fall back to a
        // letter.
        iconSides = {{"Alpha", 16}};
        // Comes after the two assignments above; tests that change the table or the icons call it
        // again.
        restartWithTable();
        waitLoaded();
        open("/split-tunneling/app-list/bypassed");
    }

    // Pushes `picker` and keeps what it closes with.
    template <typename T>
    T* push(T* picker) {
        // Cleared here because a test may push more than one picker, and values left from the
        // first would make the next wait end at once.
        result.reset();
        closed = false;
        // The lambda is a temporary that is gone before the coroutine ends, so it captures
        // nothing: `self` and `task` are parameters and live in the coroutine frame.
        startDetached(
            [](SplitPickersTest* self, QCoro::Task<PageResult> task) -> QCoro::Task<void> {
                PageResult value = co_await std::move(task);
                // The pointer form of any_cast gives null when the value holds another type or
                // nothing, so a cancel or a back leaves `result` unset. `closed` is set last, so a
                // test that sees it can read `result`.
                if (auto* apps = std::any_cast<std::vector<InstalledApp>>(&value)) self->result = *apps;
                self->closed = true;
            }(this, navigator->pushPage(picker, picker->objectName())),
            "picker");
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The wait
        // spares the callers from having to wait for loading themselves.
        EXPECT_TRUE(runLoopUntil([&] { return picker->isLoaded(); }));
        return picker;
    }
    // Counts just what is on screen, since rows filtered out by a search may remain in the tree as
    // hidden children.
    static QList<QWidget*> visibleRows(QWidget* page, const char* name) {
        QList<QWidget*> out;
        for (auto* row : page->findChildren<QWidget*>(name))
            if (row->isVisible()) out << row;
        return out;
    }
    // Takes the row's first painted text as its label. The row must contain at least one, as
    // front() on an empty list is undefined.
    static QString firstText(QWidget* row) { return row->findChildren<PaintedText*>().front()->text(); }
    // Replaces the old query through key events: select everything, delete it, then type. An empty
    // `text` thus just clears the field. Events are processed at the end so that the rows have
    // caught up before they are read.
    static void type(AppPickerPage* picker, const QString& text) {
        QLineEdit* entry = picker->searchField()->entry();
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClicks(entry, text);
        QApplication::processEvents();
    }
    // Returns an empty string when no such text is visible, so a hidden line and an empty one look
    // the same to the caller.
    static QString shown(QWidget* page, const char* name) {
        for (auto* text : page->findChildren<PaintedText*>(name))
            if (text->isVisible()) return text->text();
        return {};
    }

    // Unset both before the picker closes and after it closes without programs; `closed` tells the
    // two apart.
    std::optional<std::vector<InstalledApp>> result;
    bool closed = false;
};

TEST_F(SplitPickersTest, TheWindowsPickerSearchesByLabelOrExecutableAndShowsIcons) {
    auto* picker = push(new WindowsAppPickerScreen(navigator->context()));
    ASSERT_TRUE(runLoopUntil([&] { return visibleRows(picker, "ProcRow").size() == 3; }));
    EXPECT_EQ(shown(picker, "CountLine"), "processes found: 3");
    // The source's order (by label); the icon where the program has one.
    QStringList labels;
    for (auto* row : visibleRows(picker, "ProcRow")) labels << firstText(row);
    EXPECT_EQ(labels, (QStringList{"Alpha", "Beta", "Zed"}));
    const auto avatars = visibleRows(picker, "ProcRow")[0]->findChildren<AppAvatar*>();
    ASSERT_EQ(avatars.size(), 1);
    // Alpha has an icon in the table and Beta has none, so Beta's avatar shows its first letter.
    EXPECT_TRUE(avatars[0]->hasImage());
    EXPECT_FALSE(visibleRows(picker, "ProcRow")[1]->findChildren<AppAvatar*>()[0]->hasImage());
    EXPECT_EQ(visibleRows(picker, "ProcRow")[1]->findChildren<AppAvatar*>()[0]->letter(), "B");
    EXPECT_EQ(qobject_cast<PixelActionButton*>(shownChild<QWidget>(picker, "ExplorerAction")), nullptr);  // the link

    // Queries are trimmed and ignore case. "alpha.e" is in no label but matches the executable
    // Alpha.exe, and "e" finds Alpha through its ".exe" although the label has no e.
    const struct {
        QString query;
        int matches;
    } searches[] = {{"zed", 1}, {"  ZED ", 1}, {".exe", 3}, {"alpha.e", 1}, {"e", 3}, {"nothing", 0}};
    // The query without a match has to stay last, because the checks after the loop rely on the
    // empty list it leaves behind.
    for (const auto& search : searches) {
        type(picker, search.query);
        EXPECT_EQ(visibleRows(picker, "ProcRow").size(), search.matches) << search.query.toStdString();
        EXPECT_EQ(shown(picker, "CountLine"), QString("processes found: %1").arg(search.matches));
    }
    // No match: the not-found line, and the file pick is the wide button.
    EXPECT_EQ(shown(picker, "NothingFound"), "Nothing found for «nothing»");
    EXPECT_NE(qobject_cast<PixelActionButton*>(shownChild<QWidget>(picker, "ExplorerAction")), nullptr);
    // A query of 60 characters is shown as its first 50 and an ellipsis.
    const QString sixty = QString(60, 'q');
    type(picker, sixty);
    EXPECT_EQ(shown(picker, "NothingFound"), "Nothing found for «" + QString(50, 'q') + "…»");

    // Ticks survive the search; add returns both in the list's order.
    type(picker, "zed");
    // With the search on, row 0 is Zed; once it is cleared, row 0 is Alpha. Zed is ticked first
    // and still has to come second in the result.
    QTest::mouseClick(visibleRows(picker, "ProcRow")[0], Qt::LeftButton);
    type(picker, "");
    EXPECT_TRUE(shownChild<PixelActionButton>(picker, "AddButton")->isActive());
    QTest::mouseClick(visibleRows(picker, "ProcRow")[0], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(visibleRows(picker, "ProcRow")[0]->findChild<PixelCheckbox*>()->isChecked());
    // Neither ticked program matches this search, so the result shows that hidden ticks are
    // returned too.
    type(picker, "beta");
    ScreensTest::tap(shownChild<PixelActionButton>(picker, "AddButton"));
    ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].id, "Alpha.exe");
    EXPECT_TRUE((*result)[0].icon.has_value());
    EXPECT_EQ((*result)[1].id, "zed.exe");
}

// The ink of `text` drawn left to right in `font`, black on white.
QImage drawnInk(const QString& text, const QFont& font) {
    QImage image(300, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The point is the start of the baseline, not the top left corner; the margins keep the
        // glyphs from being cut off at the edge.
        painter.drawText(QPointF(10, 40), text);
    }
    // Cropped to the ink, so that where the text stood in its picture does not count in a
    // comparison.
    return image.copy(inkBounds(image, qRgb(255, 255, 255)));
}

// How far two pictures of ink are apart, per pixel of the smaller one.
double inkDistance(const QImage& a, const QImage& b) {
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    // Each column that one picture has more than the other counts as fully different. With widths
    // 80 and 78 and a common height of 12 the sum starts at 2 * 255 * 12 = 6120, which adds about
    // 6.5 to the result. A difference in height is not counted.
    double sum = std::abs(a.width() - b.width()) * 255.0 * h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    // The lower bound of 1 prevents a division by zero when a picture is empty.
    return sum / std::max(1, w * h);
}

// Whether `shot` (dark on white) shows "Notepad++" as such, not with its
// pluses moved to the front as a right-to-left line puts them.
::testing::AssertionResult readsNotepadPlusPlus(const QImage& shot, const QFont& font) {
    const QRect ink = inkBounds(shot, qRgb(255, 255, 255));
    if (ink.isEmpty()) return ::testing::AssertionFailure() << "no ink";
    const QImage shown = shot.copy(ink);
    // Both candidates have the same characters in a different order, so the nearer one tells the
    // order without needing an exact match of pixels. `font` has to be the one the widget paints
    // with, or the widths say nothing.
    const double right = inkDistance(shown, drawnInk("Notepad++", font));
    const double turned = inkDistance(shown, drawnInk("++Notepad", font));
    // A tie counts as a failure.
    if (right < turned) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "closer to \"++Notepad\": " << right << " against " << turned;
}

// A program's name reads in its own direction: in a mirrored row a Latin
// name stands at the right and keeps its trailing "++" at its end, in the
// picker and in the list.
TEST_F(SplitPickersTest, ANameKeepsItsOwnDirectionInAMirroredRow) {
    programs = {{1, R"(C:\Apps\Notepad\notepad++.exe)"}};
    restartWithTable();
    waitLoaded();
    // The list needs the program as an entry of its own, with a label; the picker takes it from
    // the table of running programs.
    runTask(holder().setBypassedApps({"notepad++.exe"}));
    runTask(holder().setAppLabel("notepad++.exe", "Notepad++"));
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        const bool rtl = direction == Qt::RightToLeft;
        SCOPED_TRACE(rtl ? "rtl" : "ltr");
        // Switched before the list is opened and the picker is made, so both are built in the
        // direction under test.
        QApplication::setLayoutDirection(direction);
        open("/split-tunneling/app-list/bypassed");
        auto* list = top<SplitTunnelingAppListScreen>();
        ASSERT_NE(list, nullptr);
        BypassListRow* row = nullptr;
        ASSERT_TRUE(runLoopUntil([&] {
            for (BypassListRow* candidate : list->rows())
                if (candidate->isVisible()) row = candidate;
            return row != nullptr;
        }));
        ASSERT_EQ(row->text(), "Notepad++");
        QWidget* listed = row->findChild<QWidget*>("RowText");
        const QImage listShot = grabOnWindow(*listed);
        EXPECT_TRUE(readsNotepadPlusPlus(listShot, AppFonts::font(AppFonts::tovra, 16))) << "list";
        const QRect listInk = inkBounds(listShot, qRgb(255, 255, 255));
        // Compares the gap right of the ink with the gap left of it. In a shot 200 wide, ink from
        // 120 to 195 leaves 4 on the right and 120 on the left, so the text stands at the right.
        // QRect::right() is the last column inside, hence the - 1.
        EXPECT_EQ(listShot.width() - 1 - listInk.right() < listInk.left(), rtl) << "list";

        auto* picker = push(new WindowsAppPickerScreen(navigator->context()));
        ASSERT_TRUE(runLoopUntil([&] { return visibleRows(picker, "ProcRow").size() == 1; }));
        auto* name = visibleRows(picker, "ProcRow")[0]->findChildren<PaintedText*>().front();
        ASSERT_EQ(name->text(), "Notepad++");
        const QImage pickerShot = grabOnWindow(*name);
        // The picker paints its names at size 14 and the list at 16, so each shot is compared in
        // its own size.
        EXPECT_TRUE(readsNotepadPlusPlus(pickerShot, AppFonts::font(AppFonts::tovra, 14))) << "picker";
        const QRect pickerInk = inkBounds(pickerShot, qRgb(255, 255, 255));
        EXPECT_EQ(pickerShot.width() - 1 - pickerInk.right() < pickerInk.left(), rtl) << "picker";
        // Closes the picker before the next round opens the list again in the other direction.
        ScreensTest::tap(shownChild<PixelActionButton>(picker, "CancelButton"));
        ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    }
}

TEST_F(SplitPickersTest, NothingTickedMeansNoAddAndCancelReturnsNothing) {
    auto* picker = push(new WindowsAppPickerScreen(navigator->context()));
    EXPECT_FALSE(shownChild<PixelActionButton>(picker, "AddButton")->isActive());
    ScreensTest::tap(shownChild<PixelActionButton>(picker, "CancelButton"));
    ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    // The picker did close, but without a list of programs.
    EXPECT_FALSE(result.has_value());
}

TEST_F(SplitPickersTest, APickedLauncherStandsForTheProgramItStarts) {
    QTemporaryDir root;
    const QString app = root.filePath("Discord");
    // As text "1.0.9" sorts after "1.0.10", so the newer folder is found only if the parts are
    // compared as numbers.
    ASSERT_TRUE(QDir().mkpath(app + "/app-1.0.9") && QDir().mkpath(app + "/app-1.0.10"));
    // Squirrel.exe lies beside Discord.exe and must not be taken for the program. The files are
    // empty, so the choice has to rest on names and folders.
    for (const QString& file : {app + "/Update.exe", app + "/app-1.0.9/Discord.exe", app + "/app-1.0.10/Discord.exe",
                                app + "/app-1.0.10/Squirrel.exe", root.filePath("notes.txt")}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Just the newer folder has an icon, so an icon in the result shows that the program was taken
    // from there.
    iconSides = {{"app-1.0.10", 8}};
    restartWithTable();
    open("/split-tunneling/app-list/bypassed");

    // A file that is no program is refused with a message; the picker stays.
    platform.filePicker.answer = root.filePath("notes.txt");
    auto* picker = push(new WindowsAppPickerScreen(navigator->context()));
    // Started detached, so that the test can go on to read the message and close it.
    startDetached(picker->_pickFromExplorer(), "pick");
    DialogRoute* route = nullptr;
    ASSERT_TRUE(runLoopUntil([&] { return (route = DialogRoute::topmost(navigator.get())) != nullptr; }));
    EXPECT_EQ(platform.filePicker.asked, QStringList{"Programs: exe"});
    auto* alert = route->findChild<PixelAlertDialog*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), "This file is not a program. Choose a file that ends in .exe");
    route->close();
    // Gives the picker time to close by mistake before the check that it is still open.
    runLoopFor(std::chrono::milliseconds(10));
    EXPECT_FALSE(closed);

    platform.filePicker.answer = app + "/Update.exe";
    startDetached(picker->_pickFromExplorer(), "pick");
    // A program picked from a file closes the picker by itself, without a tap on the add button.
    ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].id, "Discord.exe");
    EXPECT_EQ((*result)[0].label, "Discord");
    EXPECT_TRUE((*result)[0].icon.has_value());

    // No choice in the dialog: the picker stays open.
    platform.filePicker.answer.reset();
    closed = false;
    picker = push(new WindowsAppPickerScreen(navigator->context()));
    // Run to its end here, since without a chosen file there is no message for the test to close.
    runTask(picker->_pickFromExplorer());
    runLoopFor(std::chrono::milliseconds(10));
    EXPECT_FALSE(closed);
}

TEST_F(SplitPickersTest, TheListAddsOnlyNewProgramsAndKeepsOutsideLabelsAndIconsWithinBounds) {
    // 305 characters with a line break among them, so the label has to be both shortened and put
    // on one line.
    const QString longLabel = QString("Evil\n") + QString(300, 'x');
    runTask(holder().setBypassedApps({"alpha.exe"}));
    auto* list = top<SplitTunnelingAppListScreen>();
    ASSERT_NE(list, nullptr);
    // Shared with the coroutine, so the flag stays alive even if a failed assertion ends the test
    // while the task is waiting.
    auto added = std::make_shared<bool>(false);
    startDetached([](SplitTunnelingAppListScreen* l, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await l->_addApp();
        *done = true;
    }(list, added), "add");
    WindowsAppPickerScreen* picker = nullptr;
    // The picker is assigned inside the condition, and && keeps isLoaded() from being called while
    // another page is on top.
    ASSERT_TRUE(runLoopUntil([&] { return (picker = top<WindowsAppPickerScreen>()) && picker->isLoaded(); }));
    // What the picker hands back: a repeat in other case, one twice, one
    // with a long label and an oversized icon.
    QImage huge(1000, 1000, QImage::Format_ARGB32);
    huge.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoded as a real PNG, so it is not broken data that keeps the icon out.
    huge.save(&buffer, "PNG");
    navigator->pop(std::vector<InstalledApp>{{"ALPHA.EXE", "Alpha", std::nullopt},
                                             {"new.exe", longLabel, png},
                                             {"NEW.exe", "New again", std::nullopt}});
    ASSERT_TRUE(runLoopUntil([&] { return *added; }));
    // Ids are compared without regard to case and the earlier spelling stays: ALPHA.EXE adds
    // nothing to alpha.exe, and NEW.exe nothing to new.exe.
    EXPECT_EQ(state().bypassedApps, (std::vector<std::string>{"alpha.exe", "new.exe"}));
    const std::string label = state().appLabels.at("new.exe");
    EXPECT_EQ(QString::fromStdString(label).size(), OutsideText::kMaxLabelLength);
    EXPECT_EQ(label.find('\n'), std::string::npos);
    // An oversized icon is dropped altogether, whereas the long label is kept in shortened form.
    EXPECT_EQ(state().appIcons.count("new.exe"), 0u);
    EXPECT_TRUE(state().enabled == false);  // adding does not switch it on
}

TEST_F(SplitPickersTest, TheInstalledPickerKeepsPresentAppsTickedAndReturnsTheTickedOnes) {
    // The id differs in case from the program's Alpha.exe and still has to mark it as present.
    auto* picker = push(new InstalledAppPickerScreen(navigator->context(), {"alpha.EXE"}));
    ASSERT_TRUE(runLoopUntil([&] { return visibleRows(picker, "AppRow").size() == 3; }));
    EXPECT_EQ(shown(picker, "AppsCount"), "3 apps");
    EXPECT_EQ(shown(picker, "EndCount"), "");
    // Reads the rows anew at each call, so it can be used before and after a click.
    auto ticks = [&] {
        QList<bool> out;
        for (auto* row : visibleRows(picker, "AppRow")) out << row->findChild<PixelCheckbox*>()->isChecked();
        return out;
    };
    EXPECT_EQ(ticks(), (QList<bool>{true, false, false}));
    QTest::mouseClick(visibleRows(picker, "AppRow")[0], Qt::LeftButton);  // present: stays ticked
    QApplication::processEvents();
    EXPECT_EQ(ticks(), (QList<bool>{true, false, false}));
    // selected() holds what was newly ticked, so a program that is already present does not appear
    // in it.
    EXPECT_TRUE(picker->selected().empty());

    type(picker, " zed ");
    EXPECT_EQ(visibleRows(picker, "AppRow").size(), 1);
    EXPECT_EQ(shown(picker, "EndCount"), "Found: 1");
    QTest::mouseClick(visibleRows(picker, "AppRow")[0], Qt::LeftButton);
    QApplication::processEvents();
    // The search is still on, but the number of ticked programs takes the place of the number
    // found.
    EXPECT_EQ(shown(picker, "EndCount"), "Selected: 1");
    type(picker, "beta");
    ScreensTest::tap(picker->doneButton());
    ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 1u);
    // Alpha was ticked throughout as already present and is not returned; Zed is, although the
    // last search hides it.
    EXPECT_EQ((*result)[0].id, "zed.exe");

    // Back returns nothing.
    picker = push(new InstalledAppPickerScreen(navigator->context(), {}));
    // Popped without a value, so push() finds no list of programs and `result` stays as it was
    // reset.
    navigator->pop();
    ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace tovra::test
