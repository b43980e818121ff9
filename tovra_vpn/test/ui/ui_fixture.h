#pragma once

#include "backend_test_support.h"
#include "standin_process.h"
#include "tovra_vpn/core/router/app_router.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "testing/manual_clock.h"

#include <QImage>
#include <QTemporaryDir>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace tovra::test {

// English texts, the bundled fonts, virtual time, a fresh container, a
// backend where nothing listens (a test may point at the stand-in instead)
// and a shown 393 by 752 navigator over the given route table.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void useLanguage(const QString& code);
    // Drops the container, then runs the loop until no request of it is
    // still in flight: a request left waiting keeps its network thread alive
    // into the test's exit, where that thread then runs against a process
    // being torn down.
    void closeContainer();
    // A navigator over `routes` (the client's table unless given).
    Navigator& makeNavigator(std::vector<RouteDefinition> routes = {});

    // The store of this test: a folder of its own.
    // Set before any member of a derived fixture, whose own backend wins.
    BackendConfigScope backendScope{loopbackOnlyBackend()};
    QTemporaryDir storeDir;
    RouterHooks hooks;
    // What the navigator's pages get of the platform; a fixture fills it in.
    PlatformServices platform;
    QStringList handledCodes;
    bool splitTunnelingAvailable = true;
    std::unique_ptr<LocalizationScope> scope;
    // Virtual time, and the views' clock over it.
    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(manualClockStart());
    UiClock clock{time};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<Navigator> navigator;
};

// A route whose page is a plain widget named after the screen.
RouteDefinition plainRoute(const QString& pattern, const QString& screenName);
QImage grabImage(QWidget& widget);
// Where `widget` is drawn on its window, as the window shows it (text of a
// transparent field over its box, say).
QImage grabOnWindow(QWidget& widget);
// The smallest rectangle holding every pixel of `image` that differs from
// `background` by more than `tolerance` in a channel; empty when none does.
QRect inkBounds(const QImage& image, QRgb background, int tolerance = 40);

}  // namespace tovra::test
