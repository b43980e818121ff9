/*
 * Provides the resolver that replaces reissued keys and the alert for a reissue without a
 * successor.
 */
#pragma once

#include "tovra_vpn/domain/entities/key_reissue_alert.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_resolver.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/framework/state_provider.h"

#include <memory>
#include <optional>

namespace tovra {

// Handed out as one shared object, because its queue and its record of replaced keys work just
// when callers use the same resolver.
inline const Provider<std::shared_ptr<KeyReissueResolver>> keyReissueResolverProvider(
    "keyReissueResolverProvider", [](Ref& ref) { return std::make_shared<KeyReissueResolver>(ref.container()); });

// A reissue that ended without a successor; the home screen clears it.
inline const StateProvider<std::optional<KeyReissueAlert>> keyReissueAlertProvider(
    "keyReissueAlertProvider", [](Ref&) { return std::optional<KeyReissueAlert>(); });

}  // namespace tovra
