#include "screens_fixture.h"

#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/presentation/common/frame/interface_language.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace tovra::test {

void ScreensTest::SetUp() {
    UiTest::SetUp();
    ASSERT_TRUE(storeDir.isValid());
    server = std::make_unique<StandinProcess>();
    backend = std::make_unique<BackendConfigScope>(server->config());
    platform.urlLauncher = &launcher;
    restart();
}

void ScreensTest::TearDown() {
    // The follower's callback uses the scope, so it is closed before the base fixture is torn
    // down.
    languageFollower.close();
    UiTest::TearDown();
    // The configuration came from the server, so it goes first, in the reverse order of SetUp.
    backend.reset();
    server.reset();
}

void ScreensTest::restart(std::vector<ProviderOverride> overrides) {
    // Pages go before the container whose providers they use.
    navigator.reset();
    languageFollower.close();
    runLoopFor(std::chrono::milliseconds(10));
    closeContainer();
    const QString dir = storeDir.path();
    overrides.push_back(storageProvider.overrideWith(
        [dir](Ref&) -> std::shared_ptr<StorageDataSource> { return std::make_shared<StorageDataSourceImpl>(dir); }));
    // The test's own overrides are read here only, so one added later needs another restart.
    for (const auto& extra : extraOverrides) overrides.push_back(extra);
    container = std::make_unique<ProviderContainer>(std::move(overrides));
    // The root view builds the first page once the settings are loaded, and
    // follows the saved language from then on.
    EXPECT_TRUE(waitForSettings());
    languageFollower = container->listen(
        localeProvider, [this](const std::string*, const std::string& code) { applyInterfaceLanguage(*scope, code); },
        true);
}

bool ScreensTest::waitForSettings() {
    auto& settings = container->notifier(settingsProvider);
    return runLoopUntil([&] { return settings.isLoaded(); });
}

void ScreensTest::tap(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

}  // namespace tovra::test
