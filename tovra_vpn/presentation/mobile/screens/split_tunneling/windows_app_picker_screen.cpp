/*
 * Shows a searchable list of programs with tick boxes, and closes with the ticked ones or with one
 * executable picked from disk. `build()` lays out the search field and footer, while `refresh()`
 * refills just `_dynamic` from the load state and the filter. Ticks are kept in `_selected`, not
 * in the rows, so they outlast a refill or a new search. `_confirm()` and `_pickFromExplorer()`
 * both end by popping a list of InstalledApp, so the caller gets the same type either way.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/windows_app_picker_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/platform/windows/discovery/windows_app_discovery.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/platform/file_picker.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/isolated_value.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/clear_layout.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_checkbox.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/app_avatar.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/list_parts.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/outside_text.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/w95_sunken_box.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/windows_app_probe_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tovra {

namespace {

// One running program: icon, label, executable name and the tick box.
class _ProcRow : public QWidget {
public:
    _ProcRow(const InstalledApp& app, bool ticked, std::function<void()> onTap) : _onTap(std::move(onTap)) {
        setObjectName("ProcRow");
        setFixedHeight(64);
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 12, 0);
        layout->setSpacing(10);
        _avatar = new AppAvatar(app.label, app.icon ? OutsideText::decodeIcon(*app.icon) : QImage(), 14);
        layout->addWidget(_avatar);
        // Stretch 3 here and 2 on the next line share the width the icon and box leave: 250 px
        // gives roughly 150 to the label and 100 to the executable name.
        layout->addWidget(ListParts::nameLine(app.label, AppFonts::font(AppFonts::tovra, 14), AppColors::color(AppColors::inkDark)), 3);
        layout->addWidget(ListParts::nameLine(app.id, AppFonts::font(AppFonts::robotoMono, 12), AppColors::color(AppColors::inkDark)), 2);
        // A tap on the row does not flip this box. It runs `_onTap`, and the refill that follows
        // builds a new row with the new tick.
        _box = new PixelCheckbox(ticked);
        layout->addWidget(_box);
        _label = app.label;
    }
    AppAvatar* avatar() const { return _avatar; }
    bool ticked() const { return _box->isChecked(); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The callback must stay the last step: it refills the list and clears this very row from
        // its layout, so the row should not be used afterwards.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    std::function<void()> _onTap;
    AppAvatar* _avatar;
    PixelCheckbox* _box;
    QString _label;
};

// The underlined link form of the file-pick action.
class _ExplorerLink : public QWidget {
public:
    _ExplorerLink(QString label, std::function<void()> onTap) : _label(std::move(label)), _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QFont font = AppFonts::font(AppFonts::robotoMono, 13);
        font.setUnderline(true);
        painter.setFont(font);
        painter.setPen(AppColors::color(AppColors::white));
        // The label is cut to the current width at each paint, so it follows a resize.
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(font).elidedText(_label, Qt::ElideRight, width()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    QString _label;
    std::function<void()> _onTap;
};

// Without a query only the hint about programs not running is shown; with one, a line naming the
// query comes above it. The two stretches keep the text in the middle.
QWidget* _EmptyState(const QString& query) {
    const auto& t = AppLocalizations::of();
    auto* column = new QWidget;
    column->setObjectName("EmptyState");
    auto* layout = columnOn(column, QMargins(12, 12, 12, 12), 8);
    layout->addStretch(1);
    if (!query.isEmpty()) {
        // A query of exactly 50 characters is shown whole; one of 60 is shown as its first 50 and
        // the ellipsis.
        const QString shown = query.size() > 50 ? query.left(50) + QStringLiteral("…") : query;
        auto* line = new PaintedText(t.splitTunnelingNothingFound(isolatedValue(shown)),
                                     {AppFonts::font(AppFonts::tovra, 16), AppColors::color(AppColors::inkDark),
                                      Qt::AlignHCenter | Qt::AlignVCenter, true});
        line->setObjectName("NothingFound");
        layout->addWidget(line);
    }
    layout->addWidget(new PaintedText(t.splitTunnelingMaybeNotRunning(),
                                      {AppFonts::font(AppFonts::robotoMono, 13), AppColors::color(AppColors::bevelShadow),
                                       Qt::AlignHCenter | Qt::AlignVCenter, true}));
    layout->addStretch(1);
    return column;
}

// The suffix is what follows the last dot, so "Setup.EXE" can pass and "setup.exe.txt" cannot.
// `isFile()` also turns down a missing path and a folder named like a program.
bool isExeFile(const QString& path) {
    const QFileInfo info(path);
    return info.suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) == 0 && info.isFile();
}

}  // namespace

WindowsAppPickerScreen::WindowsAppPickerScreen(const ScreenContext& context, QWidget* parent)
    : AppPickerPage(context, parent) {
    setObjectName("WindowsAppPickerScreen");
    rebuild();
    // Listing starts after the first build, because `refresh()` does nothing until `_dynamic`
    // exists.
    startListing();
}

void WindowsAppPickerScreen::_toggle(const QString& exeName) {
    const QString key = exeName.toLower();
    // `erase` returns how many keys it removed: 0 means the program was not ticked, so it is
    // added. With the lower-cased key, "App.exe" and "app.exe" share one tick.
    if (!_selected.erase(key)) _selected.insert(key);
    refresh();
}

void WindowsAppPickerScreen::_confirm() {
    std::vector<InstalledApp> chosen;
    // Walks the full list and not the filtered one, so a ticked program hidden by the current
    // search is still added. The result keeps the order of `apps()`.
    for (const InstalledApp& app : apps())
        if (_selected.count(app.id.toLower())) chosen.push_back(app);
    // If no tick matches a listed program, the page stays open.
    if (!chosen.empty()) context().navigator().pop(chosen);
}

QCoro::Task<void> WindowsAppPickerScreen::_pickFromExplorer() {
    // The page may be closed during either wait below, so `self` is checked after each before the
    // page is used again.
    QPointer<WindowsAppPickerScreen> self(this);
    const auto& t = AppLocalizations::of();
    FilePicker* picker = context().platform().filePicker;
    if (!picker) {
        AppLogger::warning("no file picker on this platform", "SplitTun");
        co_return;
    }
    // Copied before the file dialog opens, so the icon step needs no further look into the
    // container.
    const WindowsAppProbe probe = context().container().read(windowsAppProbeProvider);
    const QString group = t.filePickerPrograms();
    const QStringList extensions{QStringLiteral("exe")};
    const std::optional<QString> path = co_await picker->pickFile(group, extensions);
    if (!path || !self) co_return;
    // The extension given to the file dialog is not relied on alone; a path that is not an
    // existing .exe file ends in an error dialog, and this page stays open.
    if (!isExeFile(*path)) {
        AppLogger::warning("picked file is not a program", "SplitTun");
        // Looked up again after the wait instead of through `t`, which was taken before it.
        const QString message = AppLocalizations::of().splitTunnelingNotExeFile();
        co_await showAppErrorDialog(self, message);
        co_return;
    }
    // From here on the resolved name and path count, not the picked ones: the icon is read from
    // `resolved.path` and the id is `resolved.exeName`.
    const ResolvedWindowsApp resolved = resolveWindowsApp(*path);
    const std::optional<QByteArray> icon = co_await extractWindowsExeIconPng(resolved.path, probe);
    if (!self) co_return;
    // The label is derived from the executable name. A missing icon does not stop the pick; the
    // empty optional is passed on.
    std::vector<InstalledApp> picked{
        {resolved.exeName, OutsideText::label(_labelFromExe(resolved.exeName)), OutsideText::iconPng(icon)}};
    self->context().navigator().pop(std::move(picked));
}

QWidget* WindowsAppPickerScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* frame = new PageFrame(t.splitTunnelingBypassAppsTitle(), "assets/app_bypass.png", 24);
    auto* column = new QWidget;
    auto* layout = columnOn(column, QMargins(16, 12, 16, 8), 0);
    layout->addWidget(ListParts::pageHint(t.splitTunnelingBypassSectionHint()));
    layout->addSpacing(10);
    layout->addWidget(makeSearchField(t.splitTunnelingSearchAppsHint()));
    layout->addSpacing(8);
    _dynamic = new QWidget;
    columnOn(_dynamic, {}, 0);
    layout->addWidget(_dynamic, 1);

    // Cancel pops without a value, which tells the caller that nothing was chosen.
    Navigator* navigator = &context().navigator();
    _cancelButton = new PixelActionButton(t.cancelAction(), [navigator] { navigator->pop(); });
    _cancelButton->setObjectName("CancelButton");
    // Made without a tap action; `refresh()` gives it one once something is ticked.
    _addButton = new PixelActionButton(t.splitTunnelingAddShort());
    _addButton->setObjectName("AddButton");

    auto* page = new QWidget;
    auto* pageLayout = columnOn(page, {}, 0);
    pageLayout->addWidget(centredColumn(column, 572), 1);
    pageLayout->addWidget(ListParts::pairedFooter(_cancelButton, _addButton));
    frame->setBody(page, 0);
    // Must come after `_dynamic` and `_addButton` are made, since it fills the first and sets the
    // action of the second.
    refresh();
    return frame;
}

void WindowsAppPickerScreen::refresh() {
    if (!_dynamic) return;
    const auto& t = AppLocalizations::of();
    auto* layout = static_cast<QVBoxLayout*>(_dynamic->layout());
    // Has to be read before the layout is cleared, as the old list goes with it. It is put back
    // below, so ticking a row far down does not move the list.
    const int scrolled = ListParts::scrollOffset(_dynamic);
    clearLayout(layout, ClearedWidgets::hide);
    const std::vector<InstalledApp> matches = _filter();
    // Until loading is done there is no count, so an unfinished listing is not shown as a result.
    // The number is that of the matches: 3 of 40 programs found by a search gives 3.
    if (isLoaded()) {
        auto* count = ListParts::countLine(t.splitTunnelingProcessesFound(static_cast<qint64>(matches.size())));
        count->setObjectName("CountLine");
        layout->addWidget(count);
        layout->addSpacing(8);
    }
    // Stays null when there are rows to show; the spinner and the empty state share the sunken box
    // below.
    QWidget* inside = nullptr;
    if (!isLoaded()) {
        inside = new QWidget;
        auto* spinnerLayout = columnOn(inside, {}, 0);
        spinnerLayout->addWidget(new CircularProgress(32, 3, AppColors::color(AppColors::windowNavy)), 0, Qt::AlignCenter);
    } else if (matches.empty()) {
        inside = _EmptyState(query());
    }
    if (inside) {
        auto* box = new W95SunkenBox(inside);
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        _listBox = box;
    } else {
        std::vector<QWidget*> rows;
        // The tick is looked up by the same lower-cased key that `_toggle()` stores. The callback
        // keeps its own copy of the id, since `matches` ends with this call.
        for (const InstalledApp& app : matches)
            rows.push_back(new _ProcRow(app, _selected.count(app.id.toLower()) > 0, [this, id = app.id] { _toggle(id); }));
        _listBox = ListParts::sunkenList(rows);
    }
    layout->addWidget(_listBox, 1);
    ListParts::restoreScroll(_listBox, scrolled);
    layout->addSpacing(10);
    auto pick = [this] { startDetached(_pickFromExplorer(), "WindowsAppPickerScreen pick file"); };
    // With no rows the file pick is the main way forward and gets the wide button; beside a filled
    // list it is just a link.
    if (matches.empty()) {
        auto* button = new PixelActionButton(t.splitTunnelingPickFromExplorer(), pick);
        button->setButtonHeight(50);
        button->setFontSize(13);
        button->setShrinkLabel(true);
        _explorer = button;
    } else {
        _explorer = new _ExplorerLink(t.splitTunnelingPickFromExplorer(), pick);
    }
    _explorer->setObjectName("ExplorerAction");
    layout->addWidget(_explorer);
    if (_addButton) {
        // Depends on the ticks and not on the matches, so a search that finds nothing leaves the
        // button usable for programs ticked earlier.
        if (_selected.empty())
            _addButton->setOnTap({});
        else
            _addButton->setOnTap([this] { _confirm(); });
    }
}

}  // namespace tovra
