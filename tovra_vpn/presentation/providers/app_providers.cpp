/*
 * Binds each provider to the concrete class behind it. The settings and csat repositories both get
 * their storage from storageProvider, while the other builders need nothing from the container.
 * The objects here store only a name and a builder; the implementations are made when a container
 * runs the builder, not during static initialisation.
 */
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/repositories/local/csat_repository_impl.h"
#include "tovra_vpn/data/repositories/local/settings_repository_impl.h"
#include "tovra_vpn/platform/windows/discovery/installed_apps_source_windows.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/csat_repository_provider.h"
#include "tovra_vpn/presentation/providers/installed_apps_source_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

// The application's providers that build an implementation, in one
// source: their headers declare only, so a screen parses no implementation.

namespace tovra {

// The written return type turns the pointer to the implementation into the interface pointer the
// provider is declared with.
const Provider<std::shared_ptr<StorageDataSource>> storageProvider(
    "storageProvider", [](Ref&) -> std::shared_ptr<StorageDataSource> { return std::make_shared<StorageDataSourceImpl>(); });

const Provider<std::shared_ptr<ApiClient>> apiClientProvider("apiClientProvider",
                                                             [](Ref&) { return std::make_shared<ApiClient>(); });

const Provider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider(
    "settingsRepositoryProvider", [](Ref& ref) -> std::shared_ptr<SettingsRepository> {
        // Asked for through ref rather than made here, so that settings and csat do not each make
        // a storage object of their own.
        return std::make_shared<SettingsRepositoryImpl>(ref.watch(storageProvider));
    });

const Provider<std::shared_ptr<CsatRepository>> csatRepositoryProvider(
    "csatRepositoryProvider", [](Ref& ref) -> std::shared_ptr<CsatRepository> {
        return std::make_shared<CsatRepositoryImpl>(ref.watch(storageProvider));
    });

const Provider<std::shared_ptr<const InstalledAppsSource>> installedAppsSourceProvider(
    "installedAppsSourceProvider", [](Ref&) -> std::shared_ptr<const InstalledAppsSource> {
        // A function-local static: made on the first build and then shared by every later build in
        // the process, even from another container.
        static const auto source = std::make_shared<const InstalledAppsSourceWindows>();
        return source;
    });

}  // namespace tovra
