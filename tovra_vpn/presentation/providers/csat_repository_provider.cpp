/*
 * Builds a CsatRepositoryImpl on whatever storageProvider gives; since the build watches that
 * provider, a changed storage leads to a new repository.
 */
#include "tovra_vpn/presentation/providers/csat_repository_provider.h"

#include "tovra_vpn/data/repositories/local/csat_repository_impl.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

namespace tovra {

const Provider<std::shared_ptr<CsatRepository>> csatRepositoryProvider(
    "csatRepositoryProvider", [](Ref& ref) -> std::shared_ptr<CsatRepository> {
        return std::make_shared<CsatRepositoryImpl>(ref.watch(storageProvider));
    });

}  // namespace tovra
