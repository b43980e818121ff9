#pragma once

#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QPointer>

namespace tovra {

// "/split-tunneling": the introduction. Artwork, the title, what can bypass
// the tunnel here, and the button that puts the settings in its place
// (AddButton).
class SplitTunnelingScreen : public ScreenPage {
    Q_OBJECT
public:
    explicit SplitTunnelingScreen(const ScreenContext& context, QWidget* parent = nullptr);

    QString description() const { return _shownDescription; }

protected:
    QWidget* build() override;

private:
    QPointer<PixelActionButton> _add;
    QString _shownDescription;
};

}  // namespace tovra
