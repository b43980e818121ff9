/*
 * Draws the setup menu and opens the page behind each row. build() collects the entries, turns
 * each one into a SetupMenuRow holding its own tap handler, and puts the version text at the foot.
 * A row computes its geometry for left-to-right and lets RtlMirror place it for the other
 * direction, so painting and the public rect methods share one set of numbers. Taps push a path
 * straight away, except for split tunnelling, which first asks its source which of two pages to
 * open.
 */
#include "tovra_vpn/presentation/mobile/screens/setup/setup_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_back_button.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/mobile/screens/setup/split_tunneling_menu_source.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <QFontMetricsF>
#include <cmath>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

// Row geometry in pixels. The height is 10 + 50 + 10 for the icon box and its margins plus 2 for
// the divider lines, 72 in all.
constexpr int kSide = 12;
constexpr int kVertical = 10;
constexpr int kIconBox = 50;
constexpr int kIconGap = 14;
constexpr int kChevronWidth = 7;
constexpr int kChevronHeight = 12;
constexpr int kDividers = 2;

struct MenuItemData {
    QString iconAsset;
    QString title;
    int iconSize;
    std::function<void()> onTap;
};

// "version 2.0.9" at the left edge of the column's foot, in every direction.
class VersionFooter : public QWidget {
public:
    VersionFooter() {
        setObjectName("VersionFooter");
        // The extra 12 pixels are the gap under the text; paintEvent() takes the same 12 off the
        // drawing area, so the two must change together.
        setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(AppFonts::versionFooter()).height())) + 12);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(AppFonts::versionFooter());
        painter.setPen(AppColors::color(AppColors::white));
        // Qt swaps AlignLeft to the right edge when the painter's direction is right-to-left, so
        // the direction is fixed to keep the text on the left.
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.drawText(QRectF(16, 0, width() - 16, height() - 12), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromLatin1(SetupScreen::kVersionText));
    }
};

}  // namespace

SetupMenuRow::SetupMenuRow(const QString& iconAsset, const QString& title, int iconSize, std::function<void()> onTap,
                           QWidget* parent)
    : QAbstractButton(parent), _iconAsset(iconAsset), _title(title), _iconSize(iconSize),
      _icon(PixelImage::load(iconAsset)) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

// Centres the icon in its 50-pixel box, so icons of different sizes share one axis. For size 36
// the box centre is (37, 35) and the icon starts at (19, 17) before mirroring.
QRectF SetupMenuRow::iconRect() const {
    const qreal boxTop = kVertical;
    const QRectF box(kSide, boxTop, kIconBox, kIconBox);
    const QRectF icon(box.center().x() - _iconSize / 2.0, box.center().y() - _iconSize / 2.0, _iconSize, _iconSize);
    return RtlMirror::place(icon, QRectF(rect()), layoutDirection());
}

QRectF SetupMenuRow::chevronRect() const {
    const QRectF chevron(width() - kSide - kChevronWidth, kVertical + (kIconBox - kChevronHeight) / 2.0, kChevronWidth,
                         kChevronHeight);
    return RtlMirror::place(chevron, QRectF(rect()), layoutDirection());
}

// Fills the space between icon and chevron: starting at x = 76, a row 393 wide leaves 393 - 12 - 7
// - 76 = 298. Below 95 pixels of row width the result would be negative, hence the clamp to zero.
QRectF SetupMenuRow::titleRect() const {
    const qreal start = kSide + kIconBox + kIconGap;
    const QRectF title(start, kVertical, std::max<qreal>(0, width() - kSide - kChevronWidth - start), kIconBox);
    return RtlMirror::place(title, QRectF(rect()), layoutDirection());
}

QSize SetupMenuRow::sizeHint() const { return {393, kVertical * 2 + kIconBox + kDividers}; }
QSize SetupMenuRow::minimumSizeHint() const { return {kSide * 2 + kIconBox, sizeHint().height()}; }

void SetupMenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown()) painter.fillRect(QRect(0, 0, width(), height() - kDividers), QColor(255, 255, 255, 30));
    if (!_icon.isNull()) {
        const QRectF target = iconRect();
        const QSizeF fitted = QSizeF(_icon.size()).scaled(target.size(), Qt::KeepAspectRatio);
        PixelImage::draw(painter,
                         QRectF(target.center().x() - fitted.width() / 2, target.center().y() - fitted.height() / 2,
                                fitted.width(), fitted.height()),
                         _icon);
    }
    const QFont font = AppFonts::rowLabel();
    painter.setFont(font);
    painter.setPen(AppColors::color(AppColors::white));
    const QRectF title = titleRect();
    // AlignLeading follows the painter's direction, so the title stays next to the icon in both; a
    // long one ends in an ellipsis before it reaches the chevron.
    painter.drawText(title, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(_title, Qt::ElideRight, title.width()));
    // The back arrow's shape, pointing to the end of the line.
    BackArrowIcon::paintArrow(painter, chevronRect(),
                              layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
    painter.fillRect(QRect(0, height() - 2, width(), 1), AppColors::color(AppColors::dividerDark));
    painter.fillRect(QRect(0, height() - 1, width(), 1), AppColors::color(AppColors::dividerLight));
}

SetupScreen::SetupScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("SetupScreen");
    rebuild();
}

QList<SetupMenuRow*> SetupScreen::rows() const {
    return content() ? content()->findChildren<SetupMenuRow*>() : QList<SetupMenuRow*>{};
}

void SetupScreen::open(const QString& path) {
    startDetached(context().navigator().push(path), "SetupScreen push " + path.toStdString());
}

// Chooses between the application list and the introduction. The local shared pointer keeps the
// source alive across both waits, while the screen itself may be deleted in either, so self is
// checked after each one.
QCoro::Task<void> SetupScreen::openSplitTunneling() {
    QPointer<SetupScreen> self(this);
    auto source = context().container().read(splitTunnelingMenuSourceProvider);
    if (!source) {
        AppLogger::warning("no split-tunnelling holder; opening the introduction", "Setup");
        open(QStringLiteral("/split-tunneling"));
        co_return;
    }
    // Both questions below read the stored choices, so they have meaning only after the load.
    co_await source->loaded();
    if (!self) co_return;
    // A filled list is enough to skip the introduction, even if it was never marked as seen.
    if (source->hasApps() || source->introSeen()) {
        self->open(QStringLiteral("/split-tunneling/apps"));
        co_return;
    }
    // The mark is awaited first, so the introduction opens only once it has completed.
    co_await source->markIntroSeen();
    if (!self) co_return;
    self->open(QStringLiteral("/split-tunneling"));
}

QWidget* SetupScreen::build() {
    const auto& t = AppLocalizations::of();
    const auto& hooks = context().navigator().router().hooks();
    // A hook that is not set counts as available; only one that returns false hides the entry.
    const bool splitAvailable = !hooks.splitTunnelingAvailable || hooks.splitTunnelingAvailable();

    std::vector<MenuItemData> first;
    first.push_back({"assets/manage_keys.png", t.manageKeysTitle(), 50, [this] { open("/keys"); }});
    if (splitAvailable)
        first.push_back({"assets/tunnel_icon.png", t.splitTunnelingTitle(), 36,
                         [this] { startDetached(openSplitTunneling(), "SetupScreen split tunnelling"); }});
    first.push_back({"assets/uber2.png", t.usageStatsTitle(), 50, [this] { open("/usage-stats"); }});
    first.push_back({"assets/settings.png", t.settings(), 50, [this] { open("/settings"); }});
    first.push_back({"assets/Messages.webp", t.support(), 50, [this] { open("/support"); }});
    const std::vector<MenuItemData> second = {
        {"assets/invite_friends.png", t.inviteFriendsTitle(), 50, [this] { open("/invite-friends"); }},
        {"assets/books_copy.png", t.aboutProjectTitle(), 50, [this] { open("/about"); }},
    };

    auto* column = new QWidget;
    auto* layout = columnOn(column, {}, 0);
    // Each row gets its own copy of the handler, because the entry lists end with build().
    for (const auto& item : first) layout->addWidget(new SetupMenuRow(item.iconAsset, item.title, item.iconSize, item.onTap));
    layout->addSpacing(30);
    for (const auto& item : second) layout->addWidget(new SetupMenuRow(item.iconAsset, item.title, item.iconSize, item.onTap));
    layout->addStretch(1);
    layout->addWidget(new VersionFooter);
    return verticalScroll(column);
}

}  // namespace tovra
