/*
 * Builds the introduction page of split tunnelling: artwork, title and a description in a
 * scrolling part, with a footer button below it. The description is chosen from the platform's
 * capabilities and kept, so that description() returns the text on screen. The button replaces
 * this page with the settings, so going back from there does not return to the introduction.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_screen.h"

#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_footer_bar.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/vpn_capabilities_provider.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

// The tunnel picture with the mascot over its lower left corner, clipped to
// the 270 px square.
class TunnelArtwork : public QWidget {
public:
    TunnelArtwork() { setFixedSize(270, 270); }

protected:
    // The mascot is drawn second and so lies on top. Its top is at 270 - 160 = 110, so it covers x
    // 70 to 230 and y 110 to 270 and stands on the lower edge of the square.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setClipRect(rect());
        PixelImage::draw(painter, QRectF(0, 0, 270, 270), PixelImage::load("assets/tunneling.png"));
        PixelImage::draw(painter, QRectF(70, 270 - 160, 160, 160), PixelImage::load("assets/tovraTunnel.png"));
    }
};

// Sites get a mention only where the platform can split by site. Applications alone and neither of
// the two share the last, general text.
QString _description(const VpnCapabilities& capabilities) {
    const auto& t = AppLocalizations::of();
    const bool apps = capabilities.appIdKind() != SplitTunnelingAppId::none;
    if (apps && capabilities.siteSplitTunneling()) return t.splitTunnelingDescriptionWithSites();
    if (!apps && capabilities.siteSplitTunneling()) return t.splitTunnelingDescriptionSitesOnly();
    return t.splitTunnelingDescription();
}

}  // namespace

SplitTunnelingScreen::SplitTunnelingScreen(const ScreenContext& context, QWidget* parent)
    : ScreenPage(context, parent) {
    setObjectName("SplitTunnelingScreen");
    // The first build happens here, as the override of build() cannot be reached from a base
    // constructor.
    rebuild();
}

QWidget* SplitTunnelingScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* frame = new PageFrame(t.splitTunnelingTitle(), "assets/tunnel_icon.png", 24);
    _shownDescription = _description(context().container().read(vpnCapabilitiesProvider));

    auto* column = new QWidget;
    auto* layout = columnOn(column, {}, 0);
    // This stretch and the equal one at the end share the spare height, which keeps the block in
    // the middle.
    layout->addStretch(1);
    layout->addWidget(new TunnelArtwork, 0, Qt::AlignHCenter);
    layout->addSpacing(30);
    auto* title = new ShrinkToFitText(t.splitTunnelingTitle(), AppFonts::font(AppFonts::tovra, 20), 8);
    title->setColor(AppColors::color(AppColors::white));
    title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(new PaintedText(_shownDescription, {AppFonts::font(AppFonts::robotoMono, 14),
                                                     AppColors::color(AppColors::white),
                                                     Qt::AlignHCenter | Qt::AlignTop, true, 0, 1.3}));
    layout->addStretch(1);

    auto* content = new QWidget;
    auto* contentLayout = columnOn(content, QMargins(30, 24, 30, 24), 0);
    contentLayout->addWidget(centredColumn(column, PageFrame::kBodyMaxWidth));

    auto* page = new QWidget;
    auto* pageLayout = columnOn(page, {}, 0);
    // The scroll area takes the spare height, and the footer is added beside it rather than
    // inside, so the button stays in view while the text scrolls.
    pageLayout->addWidget(verticalScroll(content), 1);
    Navigator* navigator = &context().navigator();
    // The navigator is captured instead of the page, because the press takes this page away.
    _add = wideButton(t.splitTunnelingAddShort(), [navigator] { navigator->replace("/split-tunneling/apps"); });
    _add->setObjectName("AddButton");
    pageLayout->addWidget(new PixelFooterBar(_add, QMargins(16, 16, 16, 24), PageFrame::kBodyMaxWidth));
    frame->setBody(page, 0);
    return frame;
}

}  // namespace tovra
