/*
 * Stacks the header, the swiped pages and the bottom tabs, and keeps the tabs in step with the
 * pages. A tap on a tab just starts the page animation; the PageView then reports the page it
 * shows, and that report moves the selected tab. A swipe takes the same way back, so both end in
 * _onPageChanged.
 */
#include "tovra_vpn/presentation/mobile/screens/main_shell/main_shell.h"

#include "tovra_vpn/presentation/common/frame/page_stack.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_screen.h"
#include "tovra_vpn/presentation/mobile/screens/main_shell/page_view.h"
#include "tovra_vpn/presentation/mobile/screens/setup/setup_screen.h"
#include "tovra_vpn/presentation/mobile/widgets/app_header.h"
#include "tovra_vpn/presentation/mobile/widgets/bottom_nav.h"

#include <QEasingCurve>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovra {

namespace {

// The toolkit's ease-in-out curve.
QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

QWidget* makeShellPage(const ScreenContext& context, BottomNavTab tab) {
    if (tab == BottomNavTab::setup) return new SetupScreen(context);
    // A tab other than setup gets the home page. The page has no parent yet; the PageView takes it
    // over.
    return new HomeScreen(context);
}

// The order of the two pages has to agree with pageOf and tabOfPage. The initial tab goes to
// _selected, the PageView and the tabs alike, because the PageView sends no signal for the page it
// starts on.
MainShell::MainShell(const ScreenContext& context, BottomNavTab initialTab, QWidget* parent)
    : QWidget(parent), _selected(initialTab), _header(new AppHeader),
      _controller(new PageView({makeShellPage(context, BottomNavTab::vpn), makeShellPage(context, BottomNavTab::setup)},
                               pageOf(initialTab))),
      _nav(new BottomNav(initialTab, [this](BottomNavTab tab) { _onTabTap(tab); })) {
    auto* column = columnOn(this, {}, 0);
    column->addWidget(_header);
    column->addWidget(_controller, 1);
    column->addWidget(_nav);
    connect(_controller, &PageView::pageChanged, this, [this](int page) { _onPageChanged(page); });
    // Its pages and tabs follow a new language themselves, so the tab shown
    // survives it.
    PageStack::keepThroughLanguageChange(this);
}

MainShell::~MainShell() = default;

QStringList MainShell::firstPictures() { return {QStringLiteral("assets/Map.png"), QStringLiteral("assets/Messages.webp")}; }

// _selected stays as it is here and changes once the animation passes the middle between the
// pages.
void MainShell::_onTabTap(BottomNavTab tab) { _controller->animateToPage(pageOf(tab), kTabAnimationMs, easeInOut()); }

void MainShell::_onPageChanged(int page) {
    _selected = tabOfPage(page);
    _nav->setCurrent(_selected);
}

void MainShell::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppColors::color(AppColors::accentBlue)); }

}  // namespace tovra
