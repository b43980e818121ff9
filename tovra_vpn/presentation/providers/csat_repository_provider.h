#pragma once

#include "tovra_vpn/data/repositories/local/csat_repository_impl.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"

#include <memory>

namespace tovra {

inline const Provider<std::shared_ptr<CsatRepository>> csatRepositoryProvider(
    "csatRepositoryProvider", [](Ref& ref) -> std::shared_ptr<CsatRepository> {
        return std::make_shared<CsatRepositoryImpl>(ref.watch(storageProvider));
    });

}  // namespace tovra
