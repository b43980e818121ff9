/*
 * Sets up and takes down the surroundings of a widget test, and offers helpers that turn widgets
 * into images and find what is drawn on them. A test calls makeNavigator once SetUp has made the
 * container, as the navigator is built over that container and a router. Teardown goes the other
 * way: navigator, remaining virtual waits, router, container.
 */
#include "ui_fixture.h"

#include "support/run_task.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/routes/routes.h"

#include <QApplication>

#include <cstdlib>

namespace tovra::test {

// A failed ASSERT ends this early; gtest then skips the test body but still calls TearDown, which
// can therefore meet a null container.
void UiTest::SetUp() {
    ASSERT_TRUE(AppFonts::load());
    useLanguage("en");
    ASSERT_TRUE(storeDir.isValid());
    startLogSection();
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{storageProvider.overrideWithValue(
        std::shared_ptr<StorageDataSource>(std::make_shared<StorageDataSourceImpl>(storeDir.path())))});
    // Reads the member at each call, so a test may change it after the router is built.
    hooks.splitTunnelingAvailable = [this] { return splitTunnelingAvailable; };
    hooks.handleAuthCode = [this](const QString& code) { handledCodes << code; };
}

void UiTest::TearDown() {
    // A version check started by a page (the home screen's update banner)
    // ends before its container goes.
    if (container && container->exists(appVersionProvider)) {
        // Success and failure both end the wait. A timeout fails the test, yet the rest of the
        // teardown still runs.
        EXPECT_TRUE(runLoopUntil(
            [] {
                return logCount("INFO", "Version", "checkAppVersion response [") +
                           logCount("ERROR", "Version", "checkAppVersion failed") >=
                       1;
            },
            std::chrono::seconds(20)));
    }
    navigator.reset();
    // Waits still pending on virtual time end now, with their views gone.
    time->advance(std::chrono::hours(1));
    runLoopFor(std::chrono::milliseconds(10));
    router.reset();
    closeContainer();
    // The direction belongs to the whole application, so a right-to-left test would otherwise pass
    // it on to the next one.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

void UiTest::closeContainer() {
    // Each request holds the backend client until it ends.
    std::weak_ptr<ApiClient> client;
    // A weak pointer, so this function does not itself keep the client alive. With no client made,
    // or on a second call, it stays empty and counts as expired.
    if (container && container->exists(apiClientProvider)) client = container->read(apiClientProvider);
    container.reset();
    EXPECT_TRUE(runLoopUntil([&] { return client.expired(); }, std::chrono::seconds(30)))
        << "a request of the closed container never ended";
}

void UiTest::useLanguage(const QString& code) {
    // Without this, the new scope would be built first and the old one's destructor would run
    // after it.
    scope.reset();
    scope = std::make_unique<LocalizationScope>(AppLocale(code));
}

Navigator& UiTest::makeNavigator(std::vector<RouteDefinition> routes) {
    // The old navigator goes before the router it was built over is replaced; references returned
    // by earlier calls end here.
    navigator.reset();
    router = std::make_unique<AppRouter>(hooks, routes.empty() ? appRoutes() : std::move(routes));
    navigator = std::make_unique<Navigator>(*router, *container, clock, platform);
    navigator->resize(393, 752);
    navigator->show();
    return *navigator;
}

RouteDefinition plainRoute(const QString& pattern, const QString& screenName) {
    return {pattern, screenName, [screenName](const ScreenContext&, const RouteState&) {
                auto* page = new QWidget;
                page->setObjectName(screenName);
                return page;
            }};
}

QImage grabImage(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

QImage grabOnWindow(QWidget& widget) {
    QWidget* top = widget.window();
    return grabImage(*top).copy(QRect(widget.mapTo(top, QPoint(0, 0)), widget.size()));
}

QRect inkBounds(const QImage& image, QRgb background, int tolerance) {
    // Starts empty and grows by one pixel at a time: ink at (3,5) and (7,6) gives left 3, right 7.
    // With tolerance 40 and a background channel of 200, 160 is still background and 159 is ink;
    // alpha is not compared.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::abs(qRed(pixel) - qRed(background)) > tolerance ||
                std::abs(qGreen(pixel) - qGreen(background)) > tolerance ||
                std::abs(qBlue(pixel) - qBlue(background)) > tolerance)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

}  // namespace tovra::test
