/*
 * Lets the user tick installed applications and hands the ticked ones back through the navigator.
 * build() makes the parts that stay, which are the frame, the search field and the "done" button,
 * and an empty holder; refresh() fills that holder with a spinner, an empty view or the rows. It
 * runs again when the listing arrives, when the query changes and after a tick. Ticks are kept by
 * application id in _selected, apart from the rows, so they outlast both filtering and redrawing.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/installed_app_picker_screen.h"

#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/app_icon_circle.h"
#include "tovra_vpn/presentation/common/widgets/clear_layout.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_checkbox.h"
#include "tovra_vpn/presentation/common/widgets/pixel_list_divider.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/list_parts.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

// One application in the list. The row itself takes the tap, and its tick is set when it is made:
// a change shows once refresh() builds a new row.
class _AppRow : public QWidget {
public:
    _AppRow(const InstalledApp& app, bool ticked, std::function<void()> onTap) : _onTap(std::move(onTap)) {
        setObjectName("AppRow");
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 10, 16, 10);
        layout->setSpacing(12);
        auto* icon = new AppIconCircle(app.label, app.icon.value_or(QByteArray()));
        // The icon and the texts let the mouse through, so that the release reaches the row's own
        // handler.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(icon);
        auto* texts = new QWidget;
        texts->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* column = columnOn(texts, {}, 2);
        column->addWidget(ListParts::nameLine(app.label, AppFonts::font(AppFonts::tovra, 16), AppColors::color(AppColors::white)));
        // White at 60 % opacity (153 of 255), to set the id apart from the name.
        column->addWidget(ListParts::nameLine(app.id, AppFonts::font(AppFonts::robotoMono, 12), QColor(255, 255, 255, 153)));
        layout->addWidget(texts, 1);
        layout->addWidget(new PixelCheckbox(ticked));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    std::function<void()> _onTap;
};

// The total stands at the start. The end shows one figure at most, and ticks win over search
// results: with 3 ticked and a query typed it gives the 3, not the number found.
QWidget* _CountsRow(int listed, int shown, int ticked, bool queried) {
    const auto& t = AppLocalizations::of();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 4, 16, 10);
    layout->setSpacing(12);
    const QFont font = AppFonts::font(AppFonts::robotoMono, 13);
    layout->addWidget(
        ListParts::plainLine(t.splitTunnelingAppsCount(listed), font, AppColors::color(AppColors::white), "AppsCount"), 1);
    QString end;
    if (ticked > 0)
        end = t.splitTunnelingSelectedCount(ticked);
    else if (queried)
        end = t.splitTunnelingFoundCount(shown);
    if (!end.isEmpty()) {
        auto* trailing = new PaintedText(end, {font, AppColors::color(AppColors::white), Qt::AlignTrailing | Qt::AlignVCenter});
        trailing->setObjectName("EndCount");
        layout->addWidget(trailing, 1);
    }
    return row;
}

}  // namespace

InstalledAppPickerScreen::InstalledAppPickerScreen(const ScreenContext& context, std::set<QString> present,
                                                   QWidget* parent)
    : AppPickerPage(context, parent), _present(std::move(present)) {
    setObjectName("InstalledAppPickerScreen");
    // First rebuild(), so that the spinner is there while the listing runs. Both calls belong in
    // this constructor: in the base class's, build() and refresh() would not yet be the ones
    // defined here.
    rebuild();
    startListing();
}

bool InstalledAppPickerScreen::_isAdded(const InstalledApp& app) const {
    // The lower-cased ids are made on first use and kept, so _present must not change afterwards.
    // "Com.Example" in _present matches a listed "com.example".
    if (!_added) {
        auto& added = _added.emplace();
        for (const QString& id : _present) added.insert(id.toLower());
    }
    return _added->count(app.id.toLower()) > 0;
}

void InstalledAppPickerScreen::_toggle(const InstalledApp& app) {
    // What is already under split tunnelling cannot be unticked here, and so never enters
    // _selected.
    if (_isAdded(app)) return;
    // erase() returns 0 when the id was not ticked, and then it is added.
    if (!_selected.erase(app.id)) _selected.insert(app.id);
    refresh();
}

void InstalledAppPickerScreen::_confirm() {
    std::vector<InstalledApp> chosen;
    // Goes through the whole listing, not the filtered one: a ticked application hidden by the
    // query is still returned. The result is in listing order, and empty if the listing is not in
    // yet.
    for (const InstalledApp& app : apps())
        if (_selected.count(app.id)) chosen.push_back(app);
    context().navigator().pop(chosen);
}

QWidget* InstalledAppPickerScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* frame = new PageFrame(t.splitTunnelingSelectApp());
    auto* column = new QWidget;
    auto* layout = columnOn(column, {}, 0);
    auto* search = new QWidget;
    columnOn(search, QMargins(16, 12, 16, 8), 0)->addWidget(makeSearchField(t.splitTunnelingSearchAppsPackageHint()));
    layout->addWidget(search);
    // Has to be set, with its layout, before refresh() below, which does nothing without it.
    _dynamic = new QWidget;
    columnOn(_dynamic, {}, 0);
    layout->addWidget(_dynamic, 1);

    _done = new PixelActionButton(t.doneAction(), [this] { _confirm(); });
    _done->setObjectName("DoneButton");
    _done->setFontSize(18);

    auto* page = new QWidget;
    auto* pageLayout = columnOn(page, {}, 0);
    pageLayout->addWidget(centredColumn(column, 572), 1);
    pageLayout->addWidget(ListParts::singleFooter(_done));
    frame->setBody(page, 0);
    refresh();
    return frame;
}

void InstalledAppPickerScreen::refresh() {
    if (!_dynamic) return;
    // The cast relies on columnOn() having given the holder a QVBoxLayout in build().
    auto* layout = static_cast<QVBoxLayout*>(_dynamic->layout());
    // Read before clearing, which takes the old scroll area out of the layout.
    const int scrolled = ListParts::scrollOffset(_dynamic);
    // After a tick, the tapped row is among the widgets cleared here and is still inside its mouse
    // handler, so it must outlive this call.
    clearLayout(layout, ClearedWidgets::hide);
    if (!isLoaded()) {
        layout->addWidget(new CircularProgress(32, 3, AppColors::color(AppColors::white)), 1, Qt::AlignCenter);
        return;
    }
    const std::vector<InstalledApp> shown = _filter();
    // The ticked figure counts this visit's ticks, not the applications that were already present.
    layout->addWidget(_CountsRow(static_cast<int>(apps().size()), static_cast<int>(shown.size()),
                                 static_cast<int>(_selected.size()), !query().isEmpty()));
    if (shown.empty()) {
        const auto& t = AppLocalizations::of();
        layout->addWidget(ListParts::emptyState({}, t.splitTunnelingNothingFoundTitle(), t.splitTunnelingNothingFoundHint(),
                                                13, AppColors::color(AppColors::white), 240),
                          1);
        return;
    }
    auto* rows = new QWidget;
    auto* rowsLayout = columnOn(rows, {}, 0);
    for (const InstalledApp& app : shown) {
        // The callback holds its own copy of the application, because `shown` ends with this
        // method while the row lives on.
        rowsLayout->addWidget(new _AppRow(app, _isAdded(app) || _selected.count(app.id) > 0, [this, app] { _toggle(app); }));
        rowsLayout->addWidget(new PixelListDivider);
    }
    // Keeps a few rows at the top instead of spreading them over the height.
    rowsLayout->addStretch(1);
    auto* scroll = verticalScroll(rows);
    layout->addWidget(scroll, 1);
    ListParts::restoreScroll(_dynamic, scrolled);
}

}  // namespace tovra
