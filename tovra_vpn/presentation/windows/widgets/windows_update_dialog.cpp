/*
 * Runs one update download inside a modal window: the dialog owns the updater, starts it on the
 * next turn and shows its progress. The cancel button and a failed download both end by closing
 * the enclosing route; a failure then also brings up an error dialog. The work is done in static
 * coroutines that hold the dialog by QPointer, because it can be destroyed during a wait.
 */
#include "tovra_vpn/presentation/windows/widgets/windows_update_dialog.h"

#include "async/next_turn.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/router/root_navigator_key.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/platform/windows/updater/windows_updater.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/windows/updater_error_ui.h"
#include "tovra_vpn/presentation/windows/widgets/pixel_card.h"
#include "tovra_vpn/presentation/windows/widgets/update_progress_text.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_progress_bar.h"
#include "tovra_vpn/presentation/windows/windows_updater_factory.h"

#include <QVBoxLayout>

namespace tovra {

WindowsUpdateDialog::WindowsUpdateDialog(QString url, std::unique_ptr<WindowsUpdater> updater, QWidget* parent)
    : QWidget(parent), _url(std::move(url)), _updater(std::move(updater)) {
    const auto& texts = AppLocalizations::of();
    QPointer<WindowsUpdateDialog> self(this);
    _cancelButton = new PixelActionButton(texts.cancel(), [self] { startDetached(_cancel(self), "update dialog cancel"); });
    _cancelButton->setObjectName("CancelButton");
    _cancelButton->setButtonHeight(50);
    _cancelButton->setFontSize(18);
    _cancelButton->setHorizontalPadding(8);
    _card = new PixelCard(QStringLiteral("update.exe"), UpdateProgressText::withBar(_updater.get(), _cancelButton), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_card);
    onNextTurn(this, [self] { startDetached(_start(self), "update dialog"); });
}

// dispose() runs in the destructor's body, while the unique_ptr member still holds the updater.
WindowsUpdateDialog::~WindowsUpdateDialog() { _updater->dispose(); }

int WindowsUpdateDialog::heightForWidth(int width) const { return _card->heightForWidth(width); }

// Walks up the parents to the nearest DialogRoute and closes that one; with no route above the
// dialog, nothing happens.
void WindowsUpdateDialog::closeRoute() {
    for (QWidget* at = parentWidget(); at; at = at->parentWidget()) {
        if (auto* route = qobject_cast<DialogRoute*>(at)) {
            route->close();
            return;
        }
    }
}

QCoro::Task<void> WindowsUpdateDialog::_start(QPointer<WindowsUpdateDialog> self) {
    if (!self) co_return;
    // The updater and the dialog may go while this waits.
    QPointer<WindowsUpdater> updater(self->_updater.get());
    // Copied into the coroutine's frame, so the string outlives the dialog during the wait.
    const QString url = self->_url;
    const std::optional<UpdaterError> error = co_await updater->downloadAndRun(url);
    // No error ends the work with the dialog left open; a dialog gone meanwhile ends it without a
    // message.
    if (!self || !error) co_return;
    // Window and message are taken before the close, since self may be gone after it.
    QPointer<QWidget> window(self->window());
    const QString message = updaterErrorText(*error, AppLocalizations::of());
    self->closeRoute();
    if (!window) co_return;
    auto dialog = showAppErrorDialog(window, message);
    co_await std::move(dialog);
}

QCoro::Task<void> WindowsUpdateDialog::_cancel(QPointer<WindowsUpdateDialog> self) {
    if (!self) co_return;
    co_await self->_updater->cancel();
    // The dialog may vanish while the cancel is awaited, so it is checked again before the close.
    if (self) self->closeRoute();
}

// Not a coroutine: the waiting is handed to discardValue.
QCoro::Task<void> showWindowsUpdateDialog(ProviderContainer& container, QWidget* context, QString url) {
    QWidget* over = rootNavigatorKey().currentContext();
    if (!over) over = context;
    auto* dialog = new WindowsUpdateDialog(std::move(url), makeWindowsUpdater(container));
    auto* route = new DialogRoute(over, dialog, DialogRoute::Barrier::full, false);
    route->setBarrierColor(WindowsUpdateDialog::kBarrier);
    route->setContentMargins(PixelCard::kWindowMargins, PixelCard::kMaxWidth);
    return discardValue(awaitDialog(route->result()));
}

}  // namespace tovra
