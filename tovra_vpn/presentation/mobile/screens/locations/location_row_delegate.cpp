/*
 * Measures and paints the rows of the server list straight from the list model, with no widget per
 * row. Both the height and the painting of a row are chosen by its entry's kind, and the two have
 * to agree on the same constants. Painting moves the painter to the row's corner, so the helpers
 * work from 0,0 and mirror each piece for right-to-left layouts. A drawn server without a delay
 * calls back to its owner, which can then advance the bars' step and repaint.
 */
#include "tovra_vpn/presentation/mobile/screens/locations/location_row_delegate.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/flag_circle.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/view_helpers/location_group_ui.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_list_model.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_row_paint.h"

#include <QPainter>

#include <algorithm>

namespace tovra {

using namespace location_row_paint;

LocationRowDelegate::LocationRowDelegate(std::function<qreal(int group, bool expanded)> angleOf, QObject* parent)
    : QAbstractItemDelegate(parent), _angleOf(std::move(angleOf)),
      _radioOn(PixelImage::load(QStringLiteral("assets/radioButtonActive.png"))),
      _radioOff(PixelImage::load(QStringLiteral("assets/radioButton.png"))) {}

// A header is 56 px high in the first row and 60 px elsewhere, as the divider above it adds 4; a
// server takes 64 and the footer 16. The divider condition has to stay the same as in paint, or
// the header would be cut off or leave a gap.
QSize LocationRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto* model = static_cast<const LocationListModel*>(index.model());
    switch (model->entry(index.row()).kind) {
    case LocationListModel::header: return {0, kHeaderRowHeight + (index.row() > 0 ? kDividerHeight : 0)};
    case LocationListModel::server: return {0, kServerRowHeight};
    case LocationListModel::footer: return {0, kFooterHeight};
    }
    return {};
}

void LocationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked, so the view must hold a LocationListModel directly, with no proxy
    // model in between.
    const auto* model = static_cast<const LocationListModel*>(index.model());
    const LocationListModel::Entry& entry = model->entry(index.row());
    painter->save();
    // The clip is set before the move, because option.rect is in the view's coordinates.
    painter->setClipRect(option.rect);
    painter->translate(option.rect.topLeft());
    painter->setLayoutDirection(option.direction);
    const int width = option.rect.width();
    switch (entry.kind) {
    case LocationListModel::footer: paintDivider(*painter, 0, width); break;
    case LocationListModel::server:
        paintServer(*painter, QRect(0, 0, width, kServerRowHeight), *model,
                    model->servers()[std::size_t(entry.server)], option.direction);
        break;
    case LocationListModel::header: {
        int top = 0;
        if (index.row() > 0) {
            paintDivider(*painter, 0, width);
            top = kDividerHeight;
        }
        painter->translate(0, top);
        paintHeader(*painter, QRect(0, 0, width, kHeaderRowHeight), *model, entry.group, option.direction);
        break;
    }
    }
    painter->restore();
}

// The title takes what the fixed pieces leave. It starts at 15 + 22 + 12 + 40 + 10 = 99; in a 360
// px row with an unmeasured delay, 16 px wide, it ends at 360 - 15 - 16 - 8 = 321 and so gets 222
// px. A wider delay shortens the title, and on a very narrow row its width stops at zero instead
// of turning negative.
void LocationRowDelegate::paintServer(QPainter& painter, const QRect& rect, const LocationListModel& model,
                                      const VlessStatic& server, Qt::LayoutDirection dir) const {
    auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect), dir); };
    const std::optional<std::int64_t> ping = model.delay(server);
    const int pw = pingWidth(ping);
    const qreal cy = rect.height() / 2.0;
    const QImage& radio = model.selected(server) ? _radioOn : _radioOff;
    if (!radio.isNull()) PixelImage::draw(painter, place(QRectF(15, cy - 11, 22, 22)), radio);
    paintFlagCircle(painter, place(QRectF(15 + 22 + 12, cy - 20, 40, 40)), flagAssetOf(server));
    const qreal x = 15 + 22 + 12 + 40 + 10;
    const qreal end = rect.width() - 15 - pw - 8;
    paintElidedLine(painter, place(QRectF(x, 0, std::max<qreal>(0, end - x), rect.height())),
                    locationDisplayTitle(AppLocalizations::of(), server), AppFonts::font(AppFonts::tovra, 18),
                    colour(AppColors::inkDark));
    const QRect box = RtlMirror::place(QRect(rect.width() - 15 - pw, (rect.height() - 22) / 2, pw, 22), rect, dir);
    // paintPing expects its box at the origin, so the painter moves there. Its clip replaces the
    // row's, and the restore brings the row's clip back.
    painter.save();
    painter.translate(box.topLeft());
    painter.setClipRect(QRect(0, 0, pw, 22));
    paintPing(painter, QRect(0, 0, pw, 22), ping, loadingStep, dir, _bars);
    painter.restore();
    if (!ping && loadingPainted) loadingPainted();
}

void LocationRowDelegate::paintHeader(QPainter& painter, const QRect& rect, const LocationListModel& model, int group,
                                      Qt::LayoutDirection dir) const {
    const LocationListModel::Group& g = model.group(group);
    const std::optional<std::string> marker =
        g.label ? std::optional<std::string>(g.label->toStdString()) : std::nullopt;
    // The view points into marker's own string, so marker has to stay alive until the name has
    // been looked up below.
    const std::optional<std::string_view> markerView =
        marker ? std::optional<std::string_view>(*marker) : std::nullopt;
    auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect), dir); };
    const qreal cy = rect.height() / 2.0;
    const QImage icon = iconOf(locationGroupIcon(markerView));
    if (!icon.isNull()) PixelImage::draw(painter, place(QRectF(15, cy - 14, 28, 28)), icon);
    const qreal x = 15 + 28 + 10;
    const qreal end = rect.width() - 15 - 17 - 12;
    paintElidedLine(painter, place(QRectF(x, 0, std::max<qreal>(0, end - x), rect.height())),
                    locationGroupName(AppLocalizations::of(), markerView),
                    AppFonts::font(AppFonts::tovra, 16, QFont::Normal, 0.5), colour(AppColors::inkDark));
    const QRectF chevron = place(QRectF(rect.width() - 15 - 17, cy - 8.5, 17, 17));
    painter.save();
    // The origin moves to the chevron's centre and the shape is laid out evenly around it, from -5
    // to 5 and -8.5 to 8.5, so the turn happens in place.
    painter.translate(chevron.center());
    painter.rotate(_angleOf(group, model.expanded(group)));
    PixelChevron::paintShape(painter, QRectF(-5, -8.5, 10, 17), Qt::black);
    painter.restore();
}

// Each path is loaded once and kept under that path. A null image is kept too, so a failed load is
// not tried again at every paint.
QImage LocationRowDelegate::iconOf(const std::optional<std::string>& asset) const {
    if (!asset) return {};
    const QString path = QString::fromStdString(*asset);
    auto found = _icons.constFind(path);
    if (found == _icons.constEnd()) found = _icons.insert(path, PixelImage::load(path));
    return *found;
}

}  // namespace tovra
