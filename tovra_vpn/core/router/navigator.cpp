#include "tovra_vpn/core/router/navigator.h"

#include "tovra_vpn/core/router/error_page.h"
#include "tovra_vpn/core/utils/app_logger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStackedLayout>

namespace tovra {

namespace {

QCoro::Task<PageResult> awaitPage(PendingResult<PageResult> result) { co_return co_await result; }

void closePage(QPointer<QWidget> widget) {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
}

}  // namespace

Navigator::Navigator(const AppRouter& router, ProviderContainer& container, UiClock& clock,
                     PlatformServices platform, QWidget* parent)
    : PageStack(parent), _router(router), _context(container, *this, clock, platform),
      _stack(new QStackedLayout(this)),
      _errorPage([](const ScreenContext& context, const RouteResolution& failed) -> QWidget* {
          return new ErrorPage(context, failed.state.uri.toString());
      }) {
    _stack->setContentsMargins(0, 0, 0, 0);
}

Navigator::~Navigator() {
    // Awaiters learn "no result"; the pages go with this widget.
    for (auto& page : _pages) page.result.complete({});
}

Navigator* Navigator::of(const QWidget* widget) {
    for (auto* at = widget ? widget->parentWidget() : nullptr; at; at = at->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(at)) return navigator;
    }
    return nullptr;
}

Navigator::Built Navigator::build(const QString& location, std::any extra) {
    RouteResolution resolution = _router.resolve(location, std::move(extra));
    Built built{nullptr, resolution.state.uri.toString(), resolution.state.extra};
    if (!resolution.route) {
        AppLogger::warning(outsideText((resolution.error + " for a location of path " + resolution.state.path).toStdString()),
                           "Router");
        built.widget = _errorPage(_context, resolution);
        return built;
    }
    built.widget = resolution.route->build(_context, resolution.state);
    if (!built.widget) built.widget = _errorPage(_context, resolution);
    return built;
}

PendingResult<PageResult> Navigator::add(QWidget* page, const QString& location, std::optional<QString> requested,
                                         std::any extra) {
    _pages.push_back(Page{page, location, {}, std::move(requested), std::move(extra)});
    _stack->addWidget(page);
    showTop();
    return _pages.back().result;
}

void Navigator::go(const QString& location, std::any extra) {
    Built page = build(location, std::move(extra));
    std::vector<Page> old = std::move(_pages);
    _pages.clear();
    add(page.widget, page.location, page.location, std::move(page.extra));
    for (auto& entry : old) {
        entry.result.complete({});
        closePage(entry.widget);
    }
}

QCoro::Task<PageResult> Navigator::push(const QString& location, std::any extra) {
    Built page = build(location, std::move(extra));
    return awaitPage(add(page.widget, page.location, page.location, std::move(page.extra)));
}

QCoro::Task<PageResult> Navigator::pushPage(QWidget* page, const QString& name) {
    return awaitPage(add(page, name));
}

void Navigator::replace(const QString& location, std::any extra) {
    if (_pages.empty()) {
        go(location, std::move(extra));
        return;
    }
    Built page = build(location, std::move(extra));
    Page old = std::move(_pages.back());
    _pages.pop_back();
    add(page.widget, page.location, page.location, std::move(page.extra));
    old.result.complete({});
    closePage(old.widget);
}

void Navigator::pop(PageResult result) {
    if (!canPop()) return;
    Page top = std::move(_pages.back());
    _pages.pop_back();
    showTop();
    top.result.complete(std::move(result));
    closePage(top.widget);
}

void Navigator::rebuildPages() {
    std::vector<QPointer<QWidget>> kept;
    for (auto& page : _pages) {
        if (!page.requested || keptThroughLanguageChange(page.widget)) {
            kept.push_back(page.widget);
            continue;
        }
        Built fresh = build(*page.requested, page.extra);
        QPointer<QWidget> old = page.widget;
        page.widget = fresh.widget;
        page.location = fresh.location;
        _stack->addWidget(fresh.widget);
        closePage(old);
    }
    // Sent, not posted: every page shows the new texts before this returns.
    for (const auto& widget : kept) {
        if (!widget) continue;
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(widget, &change);
    }
    showTop();
}

QWidget* Navigator::currentPage() const { return _pages.empty() ? nullptr : _pages.back().widget.data(); }

QStringList Navigator::locations() const {
    QStringList all;
    for (const auto& page : _pages) all << page.location;
    return all;
}

QString Navigator::currentLocation() const { return _pages.empty() ? QString() : _pages.back().location; }

void Navigator::showTop() {
    if (QWidget* top = currentPage()) {
        _stack->setCurrentWidget(top);
        top->setFocus(Qt::OtherFocusReason);
    }
    emit currentPageChanged();
}

}  // namespace tovra
