/*
 * Shows one of two child widgets, an alert with an update button or a progress card, chosen by
 * _busy and _error. The button starts _start(), which sets these fields, calls rebuild() to swap
 * the widgets and waits for the updater; an error sets them back and swaps again. A change of
 * either field needs a rebuild() after it, since the widgets are built from the values of that
 * moment. rebuild() also calls place(), which resizeEvent() repeats for a new window size.
 */
#include "tovra_vpn/presentation/windows/windows_forbidden_overlay.h"

#include "async/start_detached.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/platform/windows/updater/windows_updater.h"
#include "tovra_vpn/presentation/windows/gates/gate_layer.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/windows/updater_error_ui.h"
#include "tovra_vpn/presentation/windows/widgets/pixel_card.h"
#include "tovra_vpn/presentation/windows/widgets/update_progress_text.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_progress_bar.h"
#include "tovra_vpn/presentation/windows/windows_updater_factory.h"

#include <QVBoxLayout>

#include <algorithm>

namespace tovra {

namespace {

const QMargins kAlertMargins{15, 60, 15, 60};
constexpr int kAlertMaxWidth = 540;

}  // namespace

WindowsForbiddenOverlay::WindowsForbiddenOverlay(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container), _updater(makeWindowsUpdater(container)) {
    rebuild();
}

WindowsForbiddenOverlay::~WindowsForbiddenOverlay() { _updater->dispose(); }

void WindowsForbiddenOverlay::rebuild() {
    // rebuild() can run inside the click handler of the alert it replaces, so the old widget is
    // hidden now and deleted once control is back in the event loop.
    for (QWidget* old : {static_cast<QWidget*>(_alert), static_cast<QWidget*>(_card)}) {
        if (!old) continue;
        old->hide();
        old->deleteLater();
    }
    // The old widgets still exist at this point, so these pointers would not be null by themselves
    // yet.
    _alert = nullptr;
    _card = nullptr;
    const auto& texts = AppLocalizations::of();
    if (_busy) {
        _card = new PixelCard(QStringLiteral("update.exe"), UpdateProgressText::withBar(_updater.get()), this);
        _card->show();
    } else {
        const QString message = _error ? updaterErrorText(*_error, texts) : texts.isForbiddenVersionDescr();
        QPointer<WindowsForbiddenOverlay> self(this);
        PixelAlertAction update{texts.updateAction(), std::nullopt,
                                [self] { startDetached(_start(self), "forbidden-version update"); }};
        _alert = new PixelAlertDialog(texts.warningTitle(), message, {update}, true, this);
        _alert->show();
    }
    place();
    // The hidden widget may have held the keyboard focus, so its successor takes it over.
    if (QWidget* shown = _busy ? static_cast<QWidget*>(_card) : static_cast<QWidget*>(_alert))
        shown->setFocus(Qt::OtherFocusReason);
}

void WindowsForbiddenOverlay::place() {
    if (_card && _busy) _card->setGeometry(GateLayer::centredRect(rect(), PixelCard::kWindowMargins, PixelCard::kMaxWidth, _card));
    if (_alert && !_busy) _alert->setGeometry(GateLayer::centredRect(rect(), kAlertMargins, kAlertMaxWidth, _alert));
}

void WindowsForbiddenOverlay::resizeEvent(QResizeEvent*) { place(); }

QCoro::Task<void> WindowsForbiddenOverlay::_start(QPointer<WindowsForbiddenOverlay> self) {
    if (!self || self->_busy) co_return;
    const std::optional<std::string> url = self->_container.notifier(appVersionProvider).downloadUrl();
    // Without a download address the alert stays as it is, and a later click tries again.
    if (!url || url->empty()) co_return;
    self->_busy = true;
    self->_error.reset();
    self->rebuild();
    QPointer<WindowsUpdater> updater(self->_updater.get());
    // A download that stops receiving ends with the updater's own inactivity
    // error, so the button comes back instead of a card that waits forever.
    auto download = updater->downloadAndRun(QString::fromStdString(*url));
    // An empty result means that no error was reported: _busy stays true and the card stays up.
    // self is null if the overlay was destroyed during the wait.
    const std::optional<UpdaterError> error = co_await std::move(download);
    if (!self || !error) co_return;
    self->_busy = false;
    self->_error = error;
    self->rebuild();
}

}  // namespace tovra
