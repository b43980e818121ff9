// The sign-in pages as drawn: their face colours, their title bars against
// the key-setup bar in both reading directions, and their text boxes.
#include "ui_fixture.h"

#include "async/start_detached.h"
#include "support/run_task.h"

#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_text_input.h"
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace tovra::test {
namespace {

class SignInLookTest : public UiTest {
protected:
    QWidget* open(const QString& location) {
        Navigator& nav = makeNavigator();
        nav.go(location);
        QApplication::processEvents();
        return nav.currentPage();
    }
};

TEST_F(SignInLookTest, EachSignInPageShowsItsFaceColour) {
    struct Case {
        const char* location;
        QRgb face;
    };
    for (const Case& c : {Case{"/auth", AppColors::faceGrey}, Case{"/auth/email", AppColors::accentBlue},
                          Case{"/auth/email/code?email=a%40b.cd", AppColors::accentBlue},
                          Case{"/auth/telegram", AppColors::accentBlue}}) {
        SCOPED_TRACE(c.location);
        QWidget* page = open(c.location);
        ASSERT_NE(page, nullptr);
        const QImage shot = grabImage(*page);
        // Below the bar and beside the form, at the top and at the bottom.
        for (const QPoint at : {QPoint(4, 90), QPoint(shot.width() - 5, 90), QPoint(4, shot.height() - 5),
                                QPoint(shot.width() - 5, shot.height() - 5)})
            EXPECT_EQ(shot.pixel(at), c.face) << at.x() << "," << at.y();
    }
}

// A vertical band of the header, `from` and `width` counted from the reading
// start.
QImage band(const QImage& header, int from, int width, bool rtl) {
    const int x = rtl ? header.width() - from - width : from;
    return header.copy(x, 0, width, header.height());
}

// Whether two pictures are the same, pixel for pixel.
::testing::AssertionResult samePixels(const QImage& shown, const QImage& expected) {
    if (shown.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != expected.pixel(x, y))
                return ::testing::AssertionFailure() << "first difference at " << x << "," << y << ": " << std::hex
                                                     << shown.pixel(x, y) << " instead of " << expected.pixel(x, y);
    return ::testing::AssertionSuccess();
}

TEST_F(SignInLookTest, SignInTitleBarsMatchTheKeySetupBarInBothDirections) {
    // Picture tile from 15 px, 32 px wide, then 10 px, then the title, which
    // starts "key-" everywhere (and ends ".exe", next to the tile, in
    // right-to-left layouts).
    constexpr int kTileStart = 15, kTile = 32, kTitleStart = 57, kTitleBand = 24;
    struct Case {
        const char* location;
        bool tile;
    };
    for (const char* language : {"en", "ar"}) {
        useLanguage(language);
        const bool rtl = QString(language) == "ar";
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        QWidget* keySetup = open("/keys/add");
        auto* reference = keySetup ? keySetup->findChild<KeySetupHeader*>() : nullptr;
        ASSERT_NE(reference, nullptr);
        const QImage expected = grabImage(*reference);
        // Nothing but the bar's navy in the 15 px at the reading start.
        auto clearStart = [&](const QImage& header) {
            const QImage edge = band(header, 0, kTileStart, rtl);
            for (int x = 0; x < edge.width(); ++x)
                for (int y = 0; y < edge.height(); ++y)
                    if (edge.pixel(x, y) != AppColors::windowNavy) return false;
            return true;
        };
        EXPECT_TRUE(clearStart(expected)) << language << " key setup";
        for (const Case& c :
             {Case{"/auth", false}, Case{"/auth/email", true}, Case{"/auth/email/code?email=a%40b.cd", true},
              Case{"/auth/telegram", true}, Case{"/auth/qr", true}}) {
            SCOPED_TRACE(std::string(language) + " " + c.location);
            QWidget* page = open(c.location);
            auto* header = page ? page->findChild<AuthHeader*>() : nullptr;
            ASSERT_NE(header, nullptr);
            const QImage shot = grabImage(*header);
            ASSERT_EQ(shot.size(), expected.size());
            EXPECT_TRUE(clearStart(shot));
            if (c.tile) {
                EXPECT_TRUE(samePixels(band(shot, 0, kTitleStart, rtl), band(expected, 0, kTitleStart, rtl))) << "tile";
                EXPECT_EQ(shot.pixel(rtl ? shot.width() - kTileStart - 1 : kTileStart, 25), KeySetupHeader::kTileTeal);
            } else {
                // The plain picture fills the tile's place and nothing else.
                const QImage start = band(shot, 0, kTitleStart, rtl);
                int first = start.width(), last = -1;
                for (int x = 0; x < start.width(); ++x)
                    for (int y = 0; y < start.height(); ++y)
                        if (start.pixel(x, y) != AppColors::windowNavy) {
                            first = std::min(first, x);
                            last = std::max(last, x);
                        }
                const int from = rtl ? kTitleStart - kTileStart - kTile : kTileStart;
                EXPECT_EQ(first, from);
                EXPECT_EQ(last, from + kTile - 1);
            }
            EXPECT_TRUE(
                samePixels(band(shot, kTitleStart, kTitleBand, rtl), band(expected, kTitleStart, kTitleBand, rtl)))
                << "title";
            // The title's white letters begin there, next to the tile: at the
            // right in right-to-left layouts, not at the far side.
            const QImage title = band(shot, kTitleStart, kTitleBand, rtl);
            int white = 0;
            for (int x = 0; x < title.width(); ++x)
                for (int y = 0; y < title.height(); ++y) white += title.pixel(x, y) == AppColors::white;
            EXPECT_GT(white, 10) << "title at the reading start";
        }
        // The server list's bar holds its own picture on the same tile, in
        // the same place.
        SCOPED_TRACE(std::string(language) + " /locations");
        QWidget* page = open("/locations");
        auto* header = page ? page->findChild<QWidget*>("LocationsHeader") : nullptr;
        ASSERT_NE(header, nullptr);
        const QImage shot = grabImage(*header);
        ASSERT_EQ(shot.size(), expected.size());
        EXPECT_TRUE(clearStart(shot));
        const QImage tile = band(shot, kTileStart, kTile, rtl);
        const QImage expectedTile = band(expected, kTileStart, kTile, rtl);
        for (const int x : {0, 1, kTile - 2, kTile - 1})
            for (int y = 0; y < shot.height(); ++y)
                EXPECT_EQ(tile.pixel(x, y), expectedTile.pixel(x, y)) << "tile edge at " << x << "," << y;
        EXPECT_EQ(band(shot, kTileStart + kTile, 1, rtl).pixel(0, 40), AppColors::windowNavy) << "gap after the tile";
    }
}

// Addresses and codes read left to right in every language: what is typed
// and the hint both stand at the box's left, also in a right-to-left page.
TEST_F(SignInLookTest, TheTextBoxesKeepTextAndHintAtTheLeft) {
    const QRgb box = AppColors::fieldGrey;
    auto inkAtLeft = [box](const QImage& shot) {
        const QRect ink = inkBounds(shot, box);
        return !ink.isEmpty() && ink.left() < shot.width() - 1 - ink.right() && ink.left() < shot.width() / 3;
    };
    for (const char* language : {"en", "ar"}) {
        useLanguage(language);
        QApplication::setLayoutDirection(QString(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        for (const char* location : {"/auth/email", "/auth/email/code?email=a%40b.cd"}) {
            SCOPED_TRACE(std::string(language) + " " + location);
            QWidget* page = open(location);
            auto* input = page ? page->findChild<AuthTextInput*>() : nullptr;
            ASSERT_NE(input, nullptr);
            QLineEdit* field = input->field();
            page->setFocus();
            ASSERT_TRUE(field->text().isEmpty());
            ASSERT_FALSE(field->placeholderText().isEmpty());
            EXPECT_TRUE(inkAtLeft(grabOnWindow(*field))) << "hint";
            // Five digits: a sixth would send the code.
            field->setText("12345");
            EXPECT_TRUE(inkAtLeft(grabOnWindow(*field))) << "text";
        }
    }
}

// What a user types as soon as an e-mail or code page opens goes to its
// field, in every reading direction and script.
TEST_F(SignInLookTest, TheTextBoxHasTheFocusWhenItsPageOpens) {
    for (const char* language : {"en", "ar", "my"}) {
        useLanguage(language);
        QApplication::setLayoutDirection(QString(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        for (const char* location : {"/auth/email", "/auth/email/code?email=a%40b.cd"}) {
            SCOPED_TRACE(std::string(language) + " " + location);
            QWidget* page = open(location);
            QApplication::setActiveWindow(navigator.get());
            auto* input = page ? page->findChild<AuthTextInput*>() : nullptr;
            ASSERT_NE(input, nullptr);
            EXPECT_TRUE(runLoopUntil([&] { return QApplication::focusWidget() == input->field(); }));
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            QTest::keyClicks(focused, "12");
            EXPECT_EQ(input->text(), "12");
        }
    }
    // Back on a page opened before: the field has the focus again.
    useLanguage("en");
    QApplication::setLayoutDirection(Qt::LeftToRight);
    QWidget* first = open("/auth/email");
    ASSERT_NE(first, nullptr);
    startDetached(navigator->push("/auth/email/code?email=a%40b.cd"), "code page");
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentPage() != first; }));
    navigator->pop();
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentPage() == first; }));
    QApplication::setActiveWindow(navigator.get());
    auto* input = first->findChild<AuthTextInput*>();
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(runLoopUntil([&] { return QApplication::focusWidget() == input->field(); }));
}

TEST_F(SignInLookTest, AClickAnywhereOnATextBoxFocusesItsField) {
    for (const char* location : {"/auth/email", "/auth/email/code?email=a%40b.cd"}) {
        SCOPED_TRACE(location);
        QWidget* page = open(location);
        QApplication::setActiveWindow(navigator.get());
        auto* input = page ? page->findChild<AuthTextInput*>() : nullptr;
        ASSERT_NE(input, nullptr);
        ASSERT_EQ(input->height(), AuthTextInput::kHeight);
        const int w = input->width(), h = input->height();
        // The bevel, the padding beside the field, above and below it (five
        // digits: a sixth would send the code).
        const QList<QPoint> points{QPoint(1, 1), QPoint(6, h / 2), QPoint(w / 2, 4), QPoint(w / 2, h - 5),
                                   QPoint(w - 2, h - 2)};
        for (int i = 0; i < points.size(); ++i) {
            const QPoint at = points[i];
            SCOPED_TRACE(QString("%1,%2").arg(at.x()).arg(at.y()).toStdString());
            page->setFocus();
            ASSERT_FALSE(input->field()->hasFocus());
            QWidget* under = input->childAt(at) ? input->childAt(at) : input;
            QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(input, at));
            EXPECT_TRUE(input->field()->hasFocus());
            QTest::keyClicks(QApplication::focusWidget(), "1");
            EXPECT_EQ(input->text().size(), i + 1);
        }
    }
}

}  // namespace
}  // namespace tovra::test
