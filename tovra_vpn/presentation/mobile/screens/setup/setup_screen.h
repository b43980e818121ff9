#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QImage>

#include <functional>
#include <vector>

namespace tovra {

// One row of the setup menu: icon, title and the chevron at the end.
class SetupMenuRow : public QAbstractButton {
    Q_OBJECT
public:
    SetupMenuRow(const QString& iconAsset, const QString& title, int iconSize, std::function<void()> onTap,
                 QWidget* parent = nullptr);

    const QString& iconAsset() const { return _iconAsset; }
    const QString& title() const { return _title; }
    int iconSize() const { return _iconSize; }
    // Where the icon, the title and the chevron are drawn.
    QRectF iconRect() const;
    QRectF titleRect() const;
    QRectF chevronRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _iconAsset;
    QString _title;
    int _iconSize;
    QImage _icon;
};

// The second page of the main shell: the menu of every secondary page, with
// the client's version at its foot. Drawn inside the shell, no frame.
class SetupScreen : public ScreenPage {
    Q_OBJECT
public:
    static constexpr const char* kVersionText = "version 2.0.9";

    explicit SetupScreen(const ScreenContext& context, QWidget* parent = nullptr);

    QList<SetupMenuRow*> rows() const;

protected:
    QWidget* build() override;

private:
    void open(const QString& path);
    QCoro::Task<void> openSplitTunneling();
};

}  // namespace tovra
