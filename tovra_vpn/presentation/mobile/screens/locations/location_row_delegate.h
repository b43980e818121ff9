#pragma once

#include "tovra_vpn/presentation/mobile/screens/locations/signal_bars.h"

#include <QAbstractItemDelegate>
#include <QHash>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace tovra {

class LocationListModel;
class VlessStatic;

// Draws the rows of the list: a server (radio, flag, title and delay), a
// group's header (icon, name and the chevron that turns with the fold,
// with a divider above when it is not the first row) and the closing
// divider.
class LocationRowDelegate : public QAbstractItemDelegate {
public:
    // `angleOf` gives the chevron's turn of a group's header.
    LocationRowDelegate(std::function<qreal(int group, bool expanded)> angleOf, QObject* parent);

    // The step of the bars of servers still being measured; `painted` runs
    // when such a row was drawn, so the bars move on only while one shows.
    int loadingStep = 0;
    std::function<void()> loadingPainted;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintServer(QPainter& painter, const QRect& rect, const LocationListModel& model, const VlessStatic& server,
                     Qt::LayoutDirection dir) const;
    void paintHeader(QPainter& painter, const QRect& rect, const LocationListModel& model, int group,
                     Qt::LayoutDirection dir) const;
    QImage iconOf(const std::optional<std::string>& asset) const;

    std::function<qreal(int, bool)> _angleOf;
    SignalBars _bars;
    QImage _radioOn;
    QImage _radioOff;
    mutable QHash<QString, QImage> _icons;
};

}  // namespace tovra
