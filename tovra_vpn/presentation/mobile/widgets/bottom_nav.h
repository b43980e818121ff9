#pragma once

#include "tovra_vpn/presentation/mobile/widgets/bottom_nav_tab.h"

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <functional>

namespace tovra {

// One tab of the bottom bar: a 50 px retro button, raised or (selected)
// sunken over the button texture, with a 32 px icon and the label.
class NavTabButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 50;
    static constexpr int kIconSize = 32;

    NavTabButton(QString iconAsset, QString label, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    static QFont labelFont();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _icon;
    bool _selected = false;
};

// The bar under the shell's pages: one tab per page; a tap on the tab that
// is not selected calls onSelect with it.
class BottomNav : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 82;
    static constexpr int kPadding = 16;
    static constexpr int kGap = 20;
    static constexpr int kMaxContentWidth = 540;

    BottomNav(BottomNavTab current, std::function<void(BottomNavTab)> onSelect, QWidget* parent = nullptr);

    void setCurrent(BottomNavTab current);
    BottomNavTab current() const { return _current; }
    NavTabButton* tab(BottomNavTab tab) const { return tab == BottomNavTab::vpn ? _vpn : _setup; }
    QSize sizeHint() const override { return {393, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void _goTo(BottomNavTab tab);
    void placeTabs();

    BottomNavTab _current;
    std::function<void(BottomNavTab)> _onSelect;
    NavTabButton* _vpn;
    NavTabButton* _setup;
};

}  // namespace tovra
