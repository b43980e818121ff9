/*
 * Builds the settings repository on the watched storage, so a new storage value brings a new
 * repository and, through settingsProvider, a new settings holder.
 */
#include "tovra_vpn/presentation/providers/settings_provider.h"

#include "tovra_vpn/data/repositories/local/settings_repository_impl.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

namespace tovra {

const Provider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider(
    "settingsRepositoryProvider", [](Ref& ref) -> std::shared_ptr<SettingsRepository> {
        return std::make_shared<SettingsRepositoryImpl>(ref.watch(storageProvider));
    });

}  // namespace tovra
