#pragma once

#include "tovra_vpn/presentation/common/frame/screen_context.h"
#include "tovra_vpn/presentation/mobile/widgets/bottom_nav_tab.h"

#include <QStringList>
#include <QWidget>

namespace tovra {

class AppHeader;
class BottomNav;
class PageView;

// The main window content: the header, the home and setup pages side by
// side, and the bottom tabs. The selected tab follows the page shown.
class MainShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabAnimationMs = 250;

    MainShell(const ScreenContext& context, BottomNavTab initialTab, QWidget* parent = nullptr);
    ~MainShell() override;

    // Of the pictures its pages draw at once, those worth decoding ahead:
    // the map, and a WebP one, the first of which loads the WebP reader.
    static QStringList firstPictures();

    BottomNavTab selected() const { return _selected; }
    PageView* pageView() const { return _controller; }
    BottomNav* bottomNav() const { return _nav; }
    AppHeader* header() const { return _header; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _onTabTap(BottomNavTab tab);
    void _onPageChanged(int page);

    BottomNavTab _selected;
    AppHeader* _header;
    PageView* _controller;
    BottomNav* _nav;
};

// The two pages of the shell, in order. A page screen registers here.
QWidget* makeShellPage(const ScreenContext& context, BottomNavTab tab);

}  // namespace tovra
