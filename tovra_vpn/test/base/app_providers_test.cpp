/*
 * Checks that a ProviderContainer resolves the platform and hands out one shared store, settings
 * holder and settings repository. The sharing test compares addresses, not contents, and overrides
 * the store with one in a temporary folder.
 */
#include "controlled_storage.h"
#include "tovra_vpn/presentation/providers/platform_config_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovra {
namespace {

TEST(AppProvidersTest, PlatformConfigIsWindows) {
    ProviderContainer container;
    EXPECT_EQ(test::runTask(container.future(platformConfigProvider)).platformType(), PlatformType::windows);
    // Once the future has finished, a plain read finds the value without waiting.
    EXPECT_TRUE(container.read(platformConfigProvider).hasValue());
}

TEST(AppProvidersTest, OneStoreAndOneSettingsHolderPerContainer) {
    // Declared first and so destroyed last, after the container and the store that work in this
    // folder.
    QTemporaryDir dir;
    auto storage = std::make_shared<test::ControlledStorage>(dir.path());
    ProviderContainer container({storageProvider.overrideWithValue(storage)});
    EXPECT_EQ(&container.notifier(settingsProvider), &container.notifier(settingsProvider));
    EXPECT_EQ(container.read(storageProvider).get(), storage.get());
    EXPECT_EQ(container.read(settingsRepositoryProvider).get(), container.read(settingsRepositoryProvider).get());
}

}  // namespace
}  // namespace tovra
