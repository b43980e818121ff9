/*
 * Drives a PixelSearchField in a shown window with clicks, key presses and a clipboard paste, then
 * checks its geometry, its placeholder and cross, and the texts it reports. Tests call make(),
 * which points field at a new widget whose callback appends to changes. A second make() in a test
 * moves field on to the newer widget, while changes is shared by both. Focus only counts in an
 * active window, so make() waits for activation before it returns.
 */
#include "kit_fixture.h"

#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "support/run_task.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace tovra::test {
namespace {

class SearchField : public KitTest {
protected:
    PixelSearchField* make(bool showClear = true, QString hint = "search...") {
        field = new PixelSearchField(hint, [this](const QString& t) { changes << t; }, showClear, window.get());
        field->setGeometry(15, 100, 363, 50);
        field->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Activation can hand focus to the entry; dropping it gives tests the same unfocused
        // start.
        field->entry()->clearFocus();
        return field;
    }
    PixelSearchField* field = nullptr;
    QStringList changes;
};

TEST_F(SearchField, PlaceholderOnlyWhileEmptyAndUnfocused) {
    make();
    EXPECT_TRUE(field->placeholderShown());
    field->entry()->setFocus();
    EXPECT_TRUE(runLoopUntil([&] { return field->entry()->hasFocus(); }));
    EXPECT_FALSE(field->placeholderShown());
    field->entry()->clearFocus();
    EXPECT_TRUE(field->placeholderShown());
}

TEST_F(SearchField, TypingReportsEveryEditAndShowsTheCross) {
    make();
    // x = 5 is just inside the 4 px edge and left of the entry, which starts at 4 + 33 = 37, so
    // the focus must come from the box.
    clickAt(field, QPoint(5, 25));  // anywhere on the box
    EXPECT_TRUE(field->entry()->hasFocus());
    QTest::keyClicks(field->entry(), "de");
    EXPECT_EQ(changes, (QStringList{"d", "de"}));
    EXPECT_TRUE(field->crossShown());
    EXPECT_FALSE(field->placeholderShown());
}

TEST_F(SearchField, CrossEmptiesReportsOnceAndKeepsFocus) {
    make();
    field->entry()->setFocus();
    QTest::keyClicks(field->entry(), "ger");
    // Drops the reports from typing, so that only what the cross sends is compared below.
    changes.clear();
    clickAt(field, field->crossArea().center());
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(changes, QStringList{""});
    EXPECT_TRUE(field->entry()->hasFocus());
    EXPECT_FALSE(field->crossShown());
}

TEST_F(SearchField, WithoutClearTheEntryReachesEightPixelsFromTheEnd) {
    make(false);
    // Box: 4 px edges; entry from 33 after the start to 8 before the end.
    EXPECT_EQ(field->entryRect(), QRect(4 + 33, 4, 363 - 8 - 33 - 8, 42));
    field->setText("abc");
    EXPECT_FALSE(field->crossShown());
    PixelSearchField* withClear = make(true);
    // QRect::right() is the last column inside, hence the + 1: the entry ends at 331, where the 28
    // px cross begins.
    EXPECT_EQ(withClear->entryRect().right() + 1, 363 - 4 - 28);
    EXPECT_EQ(withClear->crossArea().width(), 28);
    EXPECT_EQ(withClear->magnifierRect().left(), 4 + 10);
    EXPECT_EQ(withClear->magnifierRect().width(), 15);
}

TEST_F(SearchField, PasteKeepsTheFirstSixtyFourCharacters) {
    make();
    field->entry()->setFocus();
    QApplication::clipboard()->setText(QString(100, 'a'));
    QTest::keyClick(field->entry(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text().size(), 64);
    // The paste arrives as one report, already cut to 64. ASSERT stops the test before first()
    // could read an empty list.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first().size(), 64);
}

TEST_F(SearchField, CallerSetTextUpdatesPlaceholderAndCrossSilently) {
    make();
    field->setText("Germany");
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(field->crossShown());
    EXPECT_FALSE(field->placeholderShown());
    field->setText("");
    field->entry()->clearFocus();
    EXPECT_FALSE(field->crossShown());
    EXPECT_TRUE(field->placeholderShown());
}

TEST_F(SearchField, LongHintShrinksToElevenPixels) {
    make(true, "search by name or package, or type a very long package name here");
    EXPECT_DOUBLE_EQ(field->hintSize(), 11);
    make(true, "search...");
    EXPECT_DOUBLE_EQ(field->hintSize(), 14);
}

TEST_F(SearchField, RightToLeftPutsTheMagnifierRightAndTheCrossLeft) {
    window->setLayoutDirection(Qt::RightToLeft);
    make();
    field->setText("abc");
    EXPECT_GT(field->magnifierRect().left(), 300);
    EXPECT_EQ(field->magnifierRect().right(), 363 - 4 - 10);
    EXPECT_EQ(field->crossArea().left(), 4);
    EXPECT_EQ(field->entryRect().left(), 4 + 28);
    // Latin text too starts at the right.
    EXPECT_TRUE(field->entry()->alignment() & Qt::AlignRight);
    // Without AlignAbsolute, Qt mirrors AlignRight to the left in a right-to-left layout.
    EXPECT_TRUE(field->entry()->alignment() & Qt::AlignAbsolute);
}

}  // namespace
}  // namespace tovra::test
