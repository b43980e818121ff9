#pragma once

#include "tovra_vpn/platform/windows/discovery/installed_app.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QPointer>

#include <optional>
#include <vector>

namespace tovra {

// What the two application pickers share: one listing from the installed
// applications' source when the page is made, the trimmed search text, and
// a part of the page that is built again on every change of either (the
// search field itself stays, with its focus).
class AppPickerPage : public ScreenPage {
    Q_OBJECT
public:
    explicit AppPickerPage(const ScreenContext& context, QWidget* parent = nullptr);

    bool isLoaded() const { return _apps.has_value(); }
    const QString& query() const { return _query; }
    PixelSearchField* searchField() const { return _search; }
    // The loaded applications that match the query, in listing order.
    std::vector<InstalledApp> _filter() const;

protected:
    // Starts the listing; subclasses call it at the end of their constructor.
    void startListing();
    // The search field with `hint`, for build().
    PixelSearchField* makeSearchField(const QString& hint);
    // Fills `holder` for the current listing, query and ticks.
    virtual void refresh() = 0;
    const std::vector<InstalledApp>& apps() const;

private:
    std::optional<std::vector<InstalledApp>> _apps;
    QString _query;
    QPointer<PixelSearchField> _search;
};

}  // namespace tovra
