#pragma once

#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tovra {

// What the setup menu asks of the split-tunnelling holder when its entry is
// tapped: whether the stored choices are loaded, whether any application
// list is filled, and whether the introduction was seen.
class SplitTunnelingMenuSource {
public:
    virtual ~SplitTunnelingMenuSource() = default;
    virtual QCoro::Task<void> loaded() = 0;
    virtual bool hasApps() const = 0;
    virtual bool introSeen() const = 0;
    virtual QCoro::Task<void> markIntroSeen() = 0;
};

// The split-tunnelling holder of `ref`'s container as the menu sees it.
std::shared_ptr<SplitTunnelingMenuSource> splitTunnelingMenuSourceOf(Ref& ref);

// The split-tunnelling holder as the menu sees it; with none the menu opens
// the introduction without marking it.
inline const Provider<std::shared_ptr<SplitTunnelingMenuSource>> splitTunnelingMenuSourceProvider(
    "splitTunnelingMenuSourceProvider", [](Ref& ref) { return splitTunnelingMenuSourceOf(ref); });

}  // namespace tovra
