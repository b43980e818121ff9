/*
 * Supplies the account repository, built on the shared store, and the traffic fetch behind
 * tvTrafficProvider. The fetch takes its token from that store under the key the repository class
 * defines.
 */
#include "tovra_vpn/presentation/providers/tv_account_providers.h"

#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "tovra_vpn/data/repositories/remote/tv_account_repository_impl.h"
#include "tovra_vpn/domain/entities/tv_traffic_exception.h"

namespace tovra {

const Provider<std::shared_ptr<TvAccountRepository>> tvAccountRepositoryProvider(
    "tvAccountRepositoryProvider", [](Ref& ref) -> std::shared_ptr<TvAccountRepository> {
        return std::make_shared<TvAccountRepositoryImpl>(ref.watch(storageProvider));
    });

QCoro::Task<TvTrafficData> loadTvTraffic(std::shared_ptr<StorageDataSource> storage, std::string lang) {
    const auto token = co_await storage->getString(TvAccountRepositoryImpl::kTokenKey);
    // An absent and an empty token end alike, before any request; the exception reaches whoever
    // awaits the task.
    if (!token || token->empty()) throw TvTrafficException(TvTrafficErrorKind::needsAuth);
    TvTrafficData data = co_await fetchTvTraffic(*token, lang);
    co_return data;
}

}  // namespace tovra
