#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QAbstractButton>
#include <QImage>

namespace tovra {

// One link tile of the about page: icon with the shortcut arrow, title.
class AboutTile : public QAbstractButton {
    Q_OBJECT
public:
    AboutTile(const QString& iconAsset, const QString& title, QWidget* parent = nullptr);
    const QString& iconAsset() const { return _iconAsset; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _iconAsset;
    QImage _icon;
    QImage _anchor;
};

// "/about": six link tiles, in rows of four when the window is wider than
// high, else of two.
class AboutScreen : public ScreenPage {
    Q_OBJECT
public:
    explicit AboutScreen(const ScreenContext& context, QWidget* parent = nullptr);

    // Rows of the grid for `count` tiles in `columns` columns: each cell the
    // tile's index or -1 for an empty share, and the share's stretch.
    struct Cell {
        int tile;
        int stretch;
    };
    static std::vector<std::vector<Cell>> gridRows(int count, int columns);
    int columns() const { return _columns; }
    QList<AboutTile*> tiles() const;

protected:
    QWidget* build() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int wantedColumns() const;

    ProviderSubscription _linksWatch;
    int _columns = 2;
};

}  // namespace tovra
