/*
 * Shows one server on a card: its flag, its title and, where locationBlockLabel gives one, a small
 * label above the title. These are worked out once in the constructor and painted by hand. The
 * layout holds just spacers and the buttons put in by addButton, and paintEvent reads the buttons'
 * places back to end the text short of them. The sizes in the constructor and in paintEvent
 * therefore have to change together.
 */
#include "tovra_vpn/presentation/mobile/screens/locations/selected_location_card.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/flag_circle.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/view_helpers/location_group_ui.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_row_paint.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

namespace tovra {

using location_row_paint::colour;
using location_row_paint::flagAssetOf;

SelectedLocationCard::SelectedLocationCard(const VlessStatic& server) : _flag(flagAssetOf(server)) {
    setObjectName("SelectedLocationCard");
    const auto& t = AppLocalizations::of();
    _label = locationBlockLabel(t, server);
    _title = locationDisplayTitle(t, server);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // Spacers rather than side margins: layouts do not mirror their margins.
    row->setContentsMargins(0, 12, 0, 12 + 4);
    row->setSpacing(0);
    row->addSpacing(15 + 40 + 10);
    row->addStretch(1);
    row->addSpacing(15);
    setMinimumHeight(12 + 40 + 12 + 4);
}

void SelectedLocationCard::addButton(QWidget* button) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    // The last item is the 15 px spacer at the end, so a button goes in before it and after the
    // buttons added earlier.
    row->insertWidget(row->count() - 1, button, 0, Qt::AlignVCenter);
}

void SelectedLocationCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Qt::LayoutDirection dir = layoutDirection();
    auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect()), dir); };
    painter.fillRect(QRect(0, 0, width(), height() - 4), colour(AppColors::faceGrey));
    painter.fillRect(QRect(0, height() - 4, width(), 2), QColor(255, 255, 255, 102));
    painter.fillRect(QRect(0, height() - 2, width(), 2), colour(AppColors::bevelShadow));
    // The bottom 4 px belong to the two edge lines and are left out of the centring: at the least
    // height of 68, cy is 32 and the flag spans 12 to 52.
    const qreal cy = (height() - 4) / 2.0;
    paintFlagCircle(painter, place(QRectF(15, cy - 20, 40, 40)), _flag);
    const qreal x = 15 + 40 + 10;
    qreal end = width() - 15;
    // The text stops 12 px before the nearest visible button. right() is the last pixel inside a
    // widget, hence the extra 1: in a width of 360, a 24 px button at x 15 gives 360 - 38 - 1 =
    // 321 right to left, as x 321 does left to right, and the text ends at 309.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            end = std::min<qreal>(
                end, (dir == Qt::RightToLeft ? width() - child->geometry().right() - 1 : child->x()) - 12);
    const QRectF column(x, 0, std::max<qreal>(0, end - x), height() - 4);
    if (_label) {
        paintElidedLine(painter, place(QRectF(column.left(), cy - 21, column.width(), 16)), *_label,
                 AppFonts::font(AppFonts::tovra, 11), colour(AppColors::bevelShadow));
        paintElidedLine(painter, place(QRectF(column.left(), cy - 5, column.width(), 24)), _title,
                 AppFonts::font(AppFonts::tovra, 18), colour(AppColors::inkDark));
    } else {
        paintElidedLine(painter, place(QRectF(column.left(), cy - 12, column.width(), 24)), _title,
                 AppFonts::font(AppFonts::tovra, 18), colour(AppColors::inkDark));
    }
}

}  // namespace tovra
