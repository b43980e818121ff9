/*
 * Loads the installed applications once in the background and narrows them by the search text.
 * startListing() runs a detached coroutine that asks the source, cleans the labels and icons,
 * stores the result and calls the subclass's refresh(). Typing in the search field calls refresh()
 * too, which is expected to read _filter() again. Until the listing is stored, isLoaded() is false
 * and apps() is empty.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/app_picker_page.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "platform/error_text.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/outside_text.h"
#include "tovra_vpn/presentation/providers/installed_apps_source_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

namespace tovra {

namespace {

QCoro::Task<std::vector<InstalledApp>> listApps(std::shared_ptr<const InstalledAppsSource> source) {
    std::vector<InstalledApp> apps;
    try {
        // With no source, or when list() throws, the vector stays empty: the page then counts as
        // loaded with no applications instead of waiting on.
        if (source) apps = co_await source->list();
    } catch (...) {
        AppLogger::warning("listing applications failed: " + outsideText(errorText(std::current_exception())),
                           "SplitTun");
    }
    // Other programs' names and pictures, kept within bounds.
    for (InstalledApp& app : apps) {
        app.label = OutsideText::label(app.label);
        app.icon = OutsideText::iconPng(app.icon);
    }
    co_return apps;
}

}  // namespace

AppPickerPage::AppPickerPage(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {}

void AppPickerPage::startListing() {
    QPointer<AppPickerPage> self(this);
    auto source = context().container().read(installedAppsSourceProvider);
    // The pointer and the source are parameters, not captures: a coroutine keeps its parameters in
    // its frame, while the closure is gone after this statement.
    startDetached(
        [](QPointer<AppPickerPage> self, std::shared_ptr<const InstalledAppsSource> source) -> QCoro::Task<void> {
            std::vector<InstalledApp> apps = co_await listApps(std::move(source));
            // The page may have been closed while the listing ran.
            if (!self) co_return;
            self->_apps = std::move(apps);
            self->refresh();
        }(self, std::move(source)),
        "application picker listing");
}

const std::vector<InstalledApp>& AppPickerPage::apps() const {
    // Static, so that the returned reference stays valid before the listing is in.
    static const std::vector<InstalledApp> none;
    return _apps ? *_apps : none;
}

std::vector<InstalledApp> AppPickerPage::_filter() const {
    const QString query = _query.toLower();
    std::vector<InstalledApp> matches;
    for (const InstalledApp& app : apps())
        if (query.isEmpty() || app.label.toLower().contains(query) || app.id.toLower().contains(query))
            matches.push_back(app);
    return matches;
}

PixelSearchField* AppPickerPage::makeSearchField(const QString& hint) {
    _search = new PixelSearchField(hint, [this](const QString& text) {
        _query = text.trimmed();
        refresh();
    });
    _search->setObjectName("SearchField");
    // Puts the current query back when the page is built again.
    _search->setText(_query);
    return _search;
}

}  // namespace tovra
