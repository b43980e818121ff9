#pragma once

#include "async/pending_result.h"
#include "tovra_vpn/core/router/app_router.h"
#include "tovra_vpn/presentation/common/frame/page_stack.h"
#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <any>
#include <functional>
#include <vector>

class QStackedLayout;

namespace tovra {

// A page's result; empty when it closed without one (back, replaced, gone).
using PageResult = std::any;

// The stack of pages. Only the top page is shown; pages opened for a result
// are awaited. Screens reach it through their ScreenContext or of().
class Navigator : public PageStack {
    Q_OBJECT
public:
    // Builds pages for locations with `router`'s table; the error page for
    // locations that fail.
    using ErrorPageFactory = std::function<QWidget*(const ScreenContext&, const RouteResolution&)>;

    Navigator(const AppRouter& router, ProviderContainer& container, UiClock& clock, PlatformServices platform,
              QWidget* parent = nullptr);
    ~Navigator() override;

    const ScreenContext& context() const { return _context; }
    const AppRouter& router() const { return _router; }

    // Replaces the whole stack by the page for `location`.
    void go(const QString& location, std::any extra = {});
    // Adds the page for `location`; completes when that page closes.
    QCoro::Task<PageResult> push(const QString& location, std::any extra = {});
    // Adds a page that has no path of its own (pickers); the same result.
    QCoro::Task<PageResult> pushPage(QWidget* page, const QString& name);
    // Puts the page for `location` in place of the top page, which closes
    // without a result; the new page is not awaited.
    void replace(const QString& location, std::any extra = {});
    // Closes the top page with `result`; nothing when it is the only one.
    void pop(PageResult result = {});
    bool canPop() const override { return _pages.size() > 1; }
    void popPage() override { pop(); }
    // The language changed: builds every page of a path again, except the
    // pages kept through a change of language, which hear
    // QEvent::LanguageChange as the pages without a path do. Awaiters keep
    // waiting for the new pages.
    void rebuildPages();

    int depth() const { return static_cast<int>(_pages.size()); }
    QWidget* currentPage() const;
    // The location (or page name) of each page, bottom first.
    QStringList locations() const;
    QString currentLocation() const;

    // The navigator that holds `widget`, or nullptr.
    static Navigator* of(const QWidget* widget);

signals:
    // The top page changed (after go, push or pop).
    void currentPageChanged();

private:
    struct Page {
        QPointer<QWidget> widget;
        QString location;
        PendingResult<PageResult> result;
        // Where the page is built from again; none for pages without a path.
        std::optional<QString> requested;
        std::any extra;
    };

    // The page for a location, with the location and extra it ended on
    // after the redirects.
    struct Built {
        QWidget* widget;
        QString location;
        std::any extra;
    };
    Built build(const QString& location, std::any extra);
    PendingResult<PageResult> add(QWidget* page, const QString& location, std::optional<QString> requested = {},
                                  std::any extra = {});
    void showTop();

    const AppRouter& _router;
    ScreenContext _context;
    QStackedLayout* _stack;
    std::vector<Page> _pages;
    ErrorPageFactory _errorPage;
};

}  // namespace tovra
