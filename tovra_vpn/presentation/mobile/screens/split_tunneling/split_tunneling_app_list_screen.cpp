/*
 * Shows the applications of the split tunnelling lists and adds new ones through a picker page.
 * build() takes a snapshot of the provider's state and turns it into rows, whose callbacks write
 * back through the provider's notifier. The add flow pushes a picker, waits for its result, drops
 * what is already listed, and stores the identities before their labels and icons. Labels and
 * icons pass through OutsideText both when they are stored and when they are shown.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_app_list_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/platform/windows/discovery/installed_app.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/app_avatar.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/installed_app_picker_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/list_parts.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/outside_text.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/windows_app_picker_screen.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/vpn_capabilities_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace tovra {

namespace {

// Falls back to the identity when no label is stored. Sorting and drawing both use this text, so
// the order on screen matches what is read there.
QString labelOf(const SplitTunnelingState& state, const std::string& app) {
    const auto found = state.appLabels.find(app);
    return OutsideText::label(QString::fromStdString(found != state.appLabels.end() ? found->second : app));
}

}  // namespace

std::vector<std::string> _orderedApps(const SplitTunnelingState& state) {
    return BypassListPage::ordered(state.bypassedApps, state.routedApps,
                                   [&state](const std::string& app) { return labelOf(state, app); });
}

SplitTunnelingAppListScreen::SplitTunnelingAppListScreen(const ScreenContext& context, QWidget* parent)
    : BypassListPage(context, parent) {
    setObjectName("SplitTunnelingAppListScreen");
    // build() is virtual, and during the base constructors a call would not yet reach this
    // override, so the first rebuild belongs here.
    rebuild();
}

QCoro::Task<void> SplitTunnelingAppListScreen::_addApp() {
    // The page may be destroyed while the picker is open. The container and navigator are
    // therefore fetched before the first wait, and self tells afterwards whether the page still
    // exists.
    QPointer<SplitTunnelingAppListScreen> self(this);
    ProviderContainer* container = &context().container();
    Navigator* navigator = &context().navigator();
    const SplitTunnelingAppId kind = container->read(vpnCapabilitiesProvider).appIdKind();
    if (kind == SplitTunnelingAppId::none) co_return;

    QWidget* picker = nullptr;
    QString name;
    if (kind == SplitTunnelingAppId::exeName) {
        picker = new WindowsAppPickerScreen(context());
        name = QStringLiteral("WindowsAppPickerScreen");
    } else {
        const SplitTunnelingState now = container->read(splitTunnelingProvider);
        // The picker for this kind is told the identities of both lists, so routed applications
        // count as present too.
        std::set<QString> present;
        for (const auto* list : {&now.bypassedApps, &now.routedApps})
            for (const std::string& app : *list) present.insert(QString::fromStdString(app));
        picker = new InstalledAppPickerScreen(context(), std::move(present));
        name = QStringLiteral("InstalledAppPickerScreen");
    }
    const PageResult result = co_await navigator->pushPage(picker, name);
    if (!self) co_return;
    // The pointer form of any_cast gives null for an empty result or one of another type instead
    // of throwing, so leaving the picker without a choice ends the flow here.
    const auto* picked = std::any_cast<std::vector<InstalledApp>>(&result);
    if (!picked || picked->empty()) co_return;

    // Read afresh, because the lists may have changed while the picker was open; writing back an
    // older copy would undo those changes.
    const SplitTunnelingState state = container->read(splitTunnelingProvider);
    std::set<QString> known;
    for (const auto* list : {&state.bypassedApps, &state.routedApps})
        for (const std::string& app : *list) known.insert(QString::fromStdString(app).toLower());
    std::vector<InstalledApp> taken;
    for (const InstalledApp& app : *picked)
        if (!app.id.isEmpty() && known.insert(app.id.toLower()).second) taken.push_back(app);
    if (taken.empty()) co_return;

    // The setter receives the complete list, so the new identities are appended to a copy of the
    // present one.
    std::vector<std::string> bypassed = state.bypassedApps;
    for (const InstalledApp& app : taken) bypassed.push_back(app.id.toStdString());
    auto& holder = container->notifier(splitTunnelingProvider);
    // From here on the coroutine uses its own locals and the container, not the page, so closing
    // the page does not cut the storing short. The list goes first; until its label arrives, an
    // entry is shown by its identity.
    co_await holder.setBypassedApps(std::move(bypassed));
    for (const InstalledApp& app : taken) {
        const std::string id = app.id.toStdString();
        std::string label = OutsideText::label(app.label).toStdString();
        co_await holder.setAppLabel(id, std::move(label));
        // An icon that is missing, too large or not decodable is skipped, and the application
        // stays listed without one.
        if (const auto icon = OutsideText::iconPng(app.icon)) {
            std::string base64 = icon->toBase64().toStdString();
            co_await holder.setAppIcon(id, std::move(base64));
        }
    }
}

QWidget* SplitTunnelingAppListScreen::build() {
    const auto& t = AppLocalizations::of();
    ProviderContainer* container = &context().container();
    const SplitTunnelingState state = container->read(splitTunnelingProvider);
    const std::vector<std::string> apps = _orderedApps(state);

    // Taken while content() is still the old page; restoreScroll() applies it once the new frame
    // has its body.
    const int scrolled = ListParts::scrollOffset(content());

    auto* frame = new PageFrame(t.splitTunnelingBypassAppsTitle(), "assets/app_bypass.png", 24);
    auto* column = new QWidget;
    auto* layout = columnOn(column, QMargins(16, 12, 16, 12), 0);
    if (apps.empty()) {
        layout->addWidget(ListParts::emptyState("assets/app_bypass.png", t.splitTunnelingNoApps(),
                                                t.splitTunnelingNoAppsHint(), 14, AppColors::color(AppColors::white),
                                                240),
                          1);
    } else {
        layout->addWidget(ListParts::pageHint(t.splitTunnelingBypassSectionHint()));
        layout->addSpacing(8);
        layout->addWidget(ListParts::countLine(t.splitTunnelingAppsInList(static_cast<qint64>(apps.size()))));
        layout->addSpacing(8);
        // An application found in both lists has one row, and this lookup shows it as bypassed.
        const std::set<std::string> bypassed(state.bypassedApps.begin(), state.bypassedApps.end());
        std::vector<QWidget*> rows;
        for (const std::string& app : apps) {
            const QString label = labelOf(state, app);
            const auto icon = state.appIcons.find(app);
            BypassListRow::Spec spec;
            spec.text = label;
            spec.bypassed = bypassed.count(app) > 0;
            spec.selected = isSelected(app);
            spec.removeLabel = t.splitTunnelingRemove();
            // The identity is captured by value, since the callbacks are kept after the loop
            // variable is gone.
            spec.onSelect = [this, app] { _selectWin(app); };
            // The removal is passed on as a function, so its task does not exist until
            // _removeOne() calls it.
            spec.onRemove = [this, container, app] {
                _removeOne(app, [container, app] { return container->notifier(splitTunnelingProvider).removeApps({app}); },
                           "split tunnelling removeApps");
            };
            spec.onBypassChanged = [container, app](bool next) {
                startDetached(container->notifier(splitTunnelingProvider).setAppBypass(app, next),
                              "split tunnelling setAppBypass");
            };
            auto* avatar = new AppAvatar(
                label, icon == state.appIcons.end() ? QImage() : OutsideText::decodeStoredIcon(icon->second), 16);
            rows.push_back(new BypassListRow(std::move(spec), avatar, 64, QMargins(12, 0, 12, 0)));
        }
        layout->addWidget(ListParts::sunkenList(rows), 1);
    }

    Navigator* navigator = &context().navigator();
    _cancel = new PixelActionButton(t.cancelAction(), [navigator] {
        // With no page to go back to, the button does nothing.
        if (navigator->canPop()) navigator->pop();
    });
    _cancel->setObjectName("CancelButton");
    _add = new PixelActionButton(t.splitTunnelingAddShort(),
                                 [this] { startDetached(_addApp(), "SplitTunnelingAppListScreen add"); });
    _add->setObjectName("AddButton");

    auto* page = new QWidget;
    auto* pageLayout = columnOn(page, {}, 0);
    pageLayout->addWidget(centredColumn(column, 572), 1);
    pageLayout->addWidget(ListParts::pairedFooter(_cancel, _add));
    frame->setBody(page, 0);
    ListParts::restoreScroll(frame, scrolled);
    return frame;
}

}  // namespace tovra
