#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

namespace tovra {

// "/invite-friends": the rewards of inviting friends and a button to the
// dashboard page of the maker's web site.
class InviteFriendsScreen : public ScreenPage {
    Q_OBJECT
public:
    static constexpr QRgb kPageColor = 0xFF008584;

    explicit InviteFriendsScreen(const ScreenContext& context, QWidget* parent = nullptr);
    // The fixed dashboard address ("/ru" on the maker's site).
    static QString dashboardLink();

protected:
    QWidget* build() override;
};

}  // namespace tovra
