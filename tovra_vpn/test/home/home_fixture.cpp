#include "home_fixture.h"

#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"
#include "tovra_vpn/routes/routes.h"

#include <QAbstractButton>
#include <QTest>

namespace tovra::test {

void HomeTest::SetUp() {
    UiTest::SetUp();
    backendServer = std::make_unique<StandinProcess>();
    backend = std::make_unique<BackendConfigScope>(backendServer->config());
}

// The base is torn down while the world still exists. The configuration goes before the process it
// was taken from. `world` refers into `_world`, so it must not be used after this.
void HomeTest::TearDown() {
    UiTest::TearDown();
    _world.reset();
    backend.reset();
    backendServer.reset();
}

Navigator& HomeTest::open(const QString& location) {
    // The old navigator refers to the old router, so it has to go first.
    navigator.reset();
    router = std::make_unique<AppRouter>(hooks, appRoutes());
    navigator = std::make_unique<Navigator>(*router, world.container(), clock, PlatformServices{.urlLauncher = &launcher});
    navigator->resize(393, 752);
    navigator->show();
    navigator->go(location);
    return *navigator;
}

void HomeTest::storeKeys(std::vector<VpnKey> keys) {
    world.repository->stored = std::move(keys);
    world.holder();
}

bool HomeTest::waitForStatus(VpnConnectionStatus status) {
    return runLoopUntil([&] { return connectionState().status() == status; });
}

PixelAlertDialog* HomeTest::alert() const {
    if (!navigator) return nullptr;
    DialogRoute* route = DialogRoute::topmost(navigator.get());
    // A closing route counts as gone, so waitForNoAlert may return before its widget is destroyed.
    if (!route || route->isClosing()) return nullptr;
    return qobject_cast<PixelAlertDialog*>(route->content());
}

bool HomeTest::waitForAlert() const {
    return runLoopUntil([&] { return alert() != nullptr && alert()->isVisible(); });
}

bool HomeTest::waitForNoAlert() const {
    return runLoopUntil([&] { return alert() == nullptr; });
}

QStringList HomeTest::alertLabels() const {
    QStringList out;
    if (auto* dialog = alert())
        for (QWidget* button : dialog->buttons()) out << qobject_cast<QAbstractButton*>(button)->text();
    return out;
}

void HomeTest::clickAlertButton(const QString& label) {
    ASSERT_TRUE(waitForAlert());
    for (QWidget* button : alert()->buttons()) {
        auto* b = qobject_cast<QAbstractButton*>(button);
        if (b && b->text() == label) {
            QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
            // Leaves at once, as the click may have closed the dialog whose buttons the loop
            // walks.
            return;
        }
    }
    FAIL() << "no button " << label.toStdString() << " among " << alertLabels().join(", ").toStdString();
}

void HomeTest::tap(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void HomeTest::tapRow(QAbstractItemView* view, const QModelIndex& row) {
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(row.isValid());
    ASSERT_TRUE(view->isVisible());
    // Layout comes first so that the scroll and the rectangle use current positions. The rectangle
    // is in viewport coordinates, hence the click on the viewport.
    view->doItemsLayout();
    view->scrollTo(row);
    const QRect at = view->visualRect(row);
    ASSERT_TRUE(view->viewport()->rect().contains(at.center()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at.center());
}

}  // namespace tovra::test
