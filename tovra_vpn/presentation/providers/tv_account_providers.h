#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/domain/entities/tv_traffic_data.h"
#include "tovra_vpn/domain/repositories/tv_account_repository.h"
#include "tovra_vpn/presentation/providers/framework/future_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace tovra {

extern const Provider<std::shared_ptr<TvAccountRepository>> tvAccountRepositoryProvider;

// The account's traffic for the stored token; needsAuth without one.
QCoro::Task<TvTrafficData> loadTvTraffic(std::shared_ptr<StorageDataSource> storage, std::string lang);

// Dropped while no view watches it; fetched again for a new language.
inline const FutureProvider<TvTrafficData> tvTrafficProvider(
    "tvTrafficProvider",
    [](Ref& ref) {
        auto storage = ref.watch(storageProvider);
        auto lang = ref.watch(localeProvider);
        return loadTvTraffic(std::move(storage), std::move(lang));
    },
    true);

}  // namespace tovra
