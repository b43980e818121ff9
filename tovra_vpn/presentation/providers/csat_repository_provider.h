/*
 * Declares the single provider object whose address identifies the CSAT repository in a container.
 */
#pragma once

#include "tovra_vpn/domain/repositories/csat_repository.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

extern const Provider<std::shared_ptr<CsatRepository>> csatRepositoryProvider;

}  // namespace tovra
