// The sign-in pages as drawn.
#include "ui_fixture.h"

#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"

#include <QApplication>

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

}  // namespace
}  // namespace tovra::test
