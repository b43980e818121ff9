/*
 * Lays out the invite page: a scrolling column with a picture, a heading and three reward rows,
 * over a fixed footer button that hands the dashboard link to the platform's URL launcher. Widgets
 * are made without a parent and end up in the tree of the frame that build() returns.
 */
#include "tovra_vpn/presentation/mobile/screens/invite_friends/invite_friends_screen.h"

#include "tovra_vpn/core/config/build_settings.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_footer_bar.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

// The equal stretches at both ends keep the icon and its text together in the middle, however wide
// the strip gets up to its limit. The fixed height of 40 leaves 10 pixels around the 30-pixel icon
// for the frame and the space.
QWidget* featureRow(const QString& icon, const QString& text) {
    auto* strip = new FramedBox(sunkenStripFrame(), true, QMargins(10, 0, 10, 0));
    strip->setObjectName("FeatureRow");
    strip->setFixedHeight(40);
    strip->setMaximumWidth(PageFrame::kBodyMaxWidth);
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    row->addStretch(1);
    row->addWidget(new PixelPicture(icon, QSize(30, 30)));
    row->addWidget(new PaintedText(text, {AppFonts::font(AppFonts::tovra, 16), AppColors::color(AppColors::inkDark),
                                          Qt::AlignLeading | Qt::AlignVCenter, false, 1}),
                   0);
    row->addStretch(1);
    strip->column()->addLayout(row);
    return strip;
}

}  // namespace

InviteFriendsScreen::InviteFriendsScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("InviteFriendsScreen");
    // A virtual call made while the base constructor runs would not reach this class's build(), so
    // the first build is started here.
    rebuild();
}

QString InviteFriendsScreen::dashboardLink() {
    const std::string_view host = build_settings::kMakerWebDomains[0];
    // A string_view promises no ending zero, so its length goes along. The domain entry has to be
    // a bare host, as the scheme and the path are added here.
    return QStringLiteral("https://") + QString::fromUtf8(host.data(), static_cast<int>(host.size())) +
           QStringLiteral("/ru");
}

QWidget* InviteFriendsScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* frame = new PageFrame(t.inviteFriendsTitle(), "assets/invite_friends.png", 28);
    frame->setPageColor(AppColors::color(kPageColor));

    auto* column = new QWidget;
    auto* layout = columnOn(column, {}, 0);
    // Together with the stretch after the last row this centres the block when there is height to
    // spare; both shrink to nothing when there is not.
    layout->addStretch(1);
    layout->addWidget(new PixelPicture("assets/relax_tovra.webp", QSize(281, 243)), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(new PaintedText(t.inviteRewardsTitle(), {AppFonts::font(AppFonts::tovra, 18),
                                                               AppColors::color(AppColors::white),
                                                               Qt::AlignHCenter | Qt::AlignVCenter, true, 0, 1.3}));
    layout->addSpacing(40);
    layout->addWidget(featureRow("assets/Mail.png", t.inviteReward20()));
    layout->addSpacing(10);
    layout->addWidget(featureRow("assets/Translate.webp", t.inviteWebTelegram()));
    layout->addSpacing(10);
    layout->addWidget(featureRow("assets/vpnDays.webp", t.inviteConvertDays()));
    layout->addStretch(1);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(20, 30, 20, 30);
    contentLayout->addWidget(centredColumn(column, PageFrame::kBodyMaxWidth));

    auto* page = new QWidget;
    auto* pageLayout = columnOn(page, {}, 0);
    // Only the content scrolls. The footer is added to the outer column, so the button stays in
    // view on a short screen.
    pageLayout->addWidget(verticalScroll(content), 1);
    // The press uses a captured launcher and a static function, so it does not depend on this
    // screen object. The launcher is called without a check and must be there by then.
    auto* button = new PixelDashboardButton(t.goToDashboard(), [launcher = context().platform().urlLauncher] {
        launcher->launch(dashboardLink());
    });
    button->setObjectName("DashboardButton");
    pageLayout->addWidget(new PixelFooterBar(button, QMargins(16, 16, 16, 24), PageFrame::kBodyMaxWidth));
    frame->setBody(page, 0);
    return frame;
}

}  // namespace tovra
