#pragma once

#include "tovra_vpn/core/router/app_router.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "testing/manual_clock.h"
#include "shell_standins.h"
#include "backend_test_support.h"
#include "standin_process.h"

#include <QImage>
#include <QLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tovra::test {

// The client's window as the gates see it: a 393 by 752 top-level widget
// whose content is a navigator over a few plain pages ("/home" holds a text
// field), attached as the root navigator; a real store in a temporary folder,
// virtual time, and the backend on loopback only (a refused port unless the
// stand-in backend is asked for).
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void useLanguage(const QString& code);
    // Starts the stand-in backend and points every base at it.
    StandinProcess& backend();
    // Builds the navigator (once) and returns it, not yet shown.
    Navigator& navigator();
    // Puts `content` in the window and shows it.
    void showInWindow(QWidget* content);
    // One more version check, run to its end.
    void checkVersion();
    // The text field of the "/home" page.
    QWidget* pageField() const;

    // What a fixture gives the container besides the store, set before SetUp().
    std::vector<ProviderOverride> overrides;
    // The store of this test, then `overrides`.
    std::vector<ProviderOverride> containerOverrides() const;

    std::unique_ptr<LocalizationScope> scope;
    // Virtual time, and the views' clock over it.
    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(manualClockStart());
    UiClock clock{time};
    QTemporaryDir storeDir;
    std::shared_ptr<StorageDataSource> storage;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<AppRouter> router;
    Navigator* nav = nullptr;
    std::unique_ptr<StandinProcess> server;
    std::unique_ptr<BackendConfigScope> backendScope;
    // Version checks the test has run besides the holder's first one; the
    // test ends only when all have answered, so none is left in flight.
    int versionChecks = 0;
};

QImage grabImage(QWidget& widget);
// Presses and releases the left button at `at` of `widget`.
void tap(QWidget* widget, QPoint at);
void tap(QWidget* widget);
// Saves `widget` as DIR/<lang>/<name>.png when TOVRA_SHOTS_DIR is set.
void shoot(QWidget& widget, const QString& name);

}  // namespace tovra::test
