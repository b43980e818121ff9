/*
 * Declares the adapter that lets the setup menu reach the split-tunnelling notifier through the
 * menu's own interface.
 */
#pragma once

#include "tovra_vpn/presentation/mobile/screens/setup/split_tunneling_menu_source.h"

namespace tovra {

// A forward declaration is enough: a shared pointer may be copied and destroyed while its type is
// incomplete.
class SplitTunnelingNotifier;

// The split-tunnelling holder behind the setup menu's questions.
class SplitTunnelingMenuAdapter final : public SplitTunnelingMenuSource {
public:
    explicit SplitTunnelingMenuAdapter(std::shared_ptr<SplitTunnelingNotifier> holder) : _holder(std::move(holder)) {}

    QCoro::Task<void> loaded() override;
    bool hasApps() const override;
    bool introSeen() const override;
    QCoro::Task<void> markIntroSeen() override;

private:
    std::shared_ptr<SplitTunnelingNotifier> _holder;
};

}  // namespace tovra
