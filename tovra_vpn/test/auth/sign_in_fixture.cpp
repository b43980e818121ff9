/*
 * Runs the sign-in screens in a real navigator over the chooser and gives the tests their waits. A
 * test calls openOver first, since the other helpers read the navigator it creates. Waiting runs
 * the event loop until a condition holds or its time is up.
 */
#include "sign_in_fixture.h"

#include "async/start_detached.h"
#include "support/run_task.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/routes/routes.h"

#include <QTest>

namespace tovra::test {

using namespace std::chrono_literals;

void tap(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center()); }

void SignInFixture::SetUp() {
    UiTest::SetUp();
    world.waitLoaded();
}

void SignInFixture::TearDown() {
    nav.reset();
    UiTest::TearDown();
}

void SignInFixture::openOver(const QString& location, PlatformServices platform, std::any extra) {
    std::vector<RouteDefinition> routes = appRoutes();
    for (auto& route : routes)
        if (route.pattern == "/home") route = plainRoute("/home", "Home");
    router = std::make_unique<AppRouter>(hooks, std::move(routes));
    nav = std::make_unique<Navigator>(*router, world.container(), clock, platform);
    nav->resize(393, 752);
    nav->show();
    // The chooser becomes the bottom page, so a screen that closes has somewhere to return to.
    nav->go("/auth");
    if (location != "/auth") startDetached(nav->push(location, std::move(extra)), "test page");
}

bool SignInFixture::atLocation(const QString& location) {
    return runLoopUntil([&] { return nav->currentLocation() == location; }, 20s);
}

PixelAlertDialog* SignInFixture::alert() const {
    // Null when no dialog is open or the topmost one is of another kind.
    DialogRoute* route = DialogRoute::topmost(nav.get());
    return route ? qobject_cast<PixelAlertDialog*>(route->content()) : nullptr;
}

void SignInFixture::expectAlert(const QString& text, const QString& button) {
    ASSERT_TRUE(runLoopUntil([&] { return alert() != nullptr; }, 20s)) << text.toStdString();
    EXPECT_EQ(alert()->message(), text);
    for (PixelActionButton* push : alert()->pushButtons()) {
        if (push->text() == button) {
            tap(push);
            ASSERT_TRUE(runLoopUntil([&] { return alert() == nullptr; }));
            // The alert is gone by now, so its list of buttons must not be walked further.
            return;
        }
    }
    FAIL() << "no button " << button.toStdString();
}

QString SignInFixture::errorText(EmailAuthError error) {
    const auto [title, message] = emailAuthErrorContent(error, AppLocalizations::of());
    return title.isEmpty() ? message : title + "\n\n" + message;
}

}  // namespace tovra::test
