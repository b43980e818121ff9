/*
 * Builds the ready-made dialogs on top of showPixelAlert(): each function picks the texts, wires
 * the button actions and returns the resulting task. A button acts in one of three ways: it closes
 * the dialog with or without a value through DialogRoute::closer(), closes it and then runs a
 * callback, or hands a link to the launcher and leaves the dialog open. Confirmations close with a
 * bool, which dialogFlag() reads back into an optional; the other dialogs drop the value.
 */
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"


namespace tovra {

namespace {


// Joins closing the dialog and the caller's callback into one tap action. The closer is made now,
// while the dialog is being built, and copied into the action, so the action doesn't use `context`
// itself.
std::function<void()> closeThen(QWidget* context, std::function<void()> then) {
    auto close = DialogRoute::closer(context);
    return [close, then = std::move(then)] {
        // Closing comes first, so the callback starts after the close has been asked for and may,
        // for instance, show another dialog.
        close();
        // Calling an empty std::function throws, so a button without a callback just closes.
        if (then) then();
    };
}

// The link is copied, as the caller's string may be gone by the time of the tap; the launcher is
// held by reference and must outlive the action.
std::function<void()> open(UrlLauncher& launcher, const QString& link) {
    return [&launcher, link] { launcher.launch(link); };
}

// Built outside the coroutines: g++ 12 rejects brace lists inside them.
PixelAlertAction button(const QString& label, std::function<void()> onTap) {
    return PixelAlertAction{label, std::nullopt, std::move(onTap)};
}

// Streams the actions in by move, where a brace list would copy them. The list is returned by
// value, so callers can append a third button.
QList<PixelAlertAction> buttons(PixelAlertAction first, PixelAlertAction second) {
    QList<PixelAlertAction> list;
    list << std::move(first) << std::move(second);
    return list;
}

}  // namespace

std::optional<bool> dialogFlag(const DialogValue& value) {
    // The type is checked first because QVariant::toBool() also converts numbers and strings:
    // without the check, a dialog closed with 1 would read as true.
    if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
    return value->toBool();
}

// A plain function that returns the alert's task, not a coroutine: its body, up to the
// showPixelAlert() call, runs at once, while the reference parameters are still valid. The same
// holds for the other dialogs here.
QCoro::Task<void> showInformDialog(QWidget* context, const QString& title, const QString& message,
                                   QList<AppDialogButton> given) {
    QList<PixelAlertAction> actions;
    if (given.isEmpty()) actions << button(AppLocalizations::of().ok(), DialogRoute::closer(context));
    // `given` was taken by value, so the callbacks can be moved out of it.
    for (AppDialogButton& each : given) actions << button(each.label, closeThen(context, std::move(each.onPressed)));
    return discardValue(showPixelAlert(context, title, message, std::move(actions), false, false));
}

QCoro::Task<void> showAppErrorDialog(QWidget* context, const QString& message) {
    const AppLocalizations& l = AppLocalizations::of();
    QList<PixelAlertAction> actions;
    actions << button(l.ok(), DialogRoute::closer(context));
    return discardValue(showPixelAlert(context, l.error(), message, std::move(actions), false, true));
}

QCoro::Task<void> showKeyReissuedDialog(QWidget* context, UrlLauncher& launcher, const QString& botLink, const QString& siteLink,
                                        std::function<void()> onEnterManually) {
    const AppLocalizations& l = AppLocalizations::of();
    QList<PixelAlertAction> actions = buttons(button(l.toWebsite(), open(launcher, siteLink)), button(l.inBot(), open(launcher, botLink)));
    // The third button appears only when there is a callback for it; by default the dialog offers
    // just the two links.
    if (onEnterManually) actions << button(l.authEnterKeyManually(), closeThen(context, std::move(onEnterManually)));
    return discardValue(showPixelAlert(context, l.alertTitle(), l.keyReissuedMessage(), std::move(actions), true, true));
}

QCoro::Task<void> showSessionExpiredDialog(QWidget* context, std::function<void()> onEmail,
                                           std::function<void()> onTelegram) {
    const AppLocalizations& l = AppLocalizations::of();
    // The Telegram button comes first although onEmail is the first parameter; take care not to
    // swap the two when editing.
    return discardValue(showPixelAlert(context, l.alertTitle(), l.sessionExpiredMessage(),
                            buttons(button(l.authImportFromTelegram(), closeThen(context, std::move(onTelegram))),
                                    button(l.authImportFromEmail(), closeThen(context, std::move(onEmail)))),
                            true, true));
}

QCoro::Task<void> showRenewSubscriptionDialog(QWidget* context, UrlLauncher& launcher, const QString& botLink, const QString& siteLink,
                                              std::function<void()> onRetry) {
    const AppLocalizations& l = AppLocalizations::of();
    auto close = DialogRoute::closer(context);
    // Runs the retry before closing, the reverse of closeThen(), so the dialog has not yet been
    // told to close while onRetry runs.
    const auto retryThenClose = [close, onRetry = std::move(onRetry)] {
        if (onRetry) onRetry();
        close();
    };
    return discardValue(showPixelAlert(context, l.subscriptionRenewalTitle(),
                            l.subscriptionRenewalDescr1() + QStringLiteral("\n\n") + l.subscriptionRenewalDescr2(),
                            buttons(button(l.toWebsite(), open(launcher, siteLink)), button(l.inBot(), open(launcher, botLink)))
                                << button(l.updateAction(), retryThenClose),
                            true, true));
}

QCoro::Task<std::optional<bool>> showAlienKeyDialog(QWidget* context, UrlLauncher& launcher, const QString& buyLink) {
    const AppLocalizations& l = AppLocalizations::of();
    // The value is wrapped in a QVariant holding a bool, which is the only type dialogFlag()
    // accepts.
    auto refuse = DialogRoute::closer(context, QVariant(false));
    // Going off to buy a key counts as declining this one: the link is launched, then the dialog
    // completes with false. This is the one link button here that also closes its dialog.
    const auto buy = [refuse, &launcher, link = buyLink] {
        launcher.launch(link);
        refuse();
    };
    return mapValue(showPixelAlert(context, l.warningTitle(), l.alienKeyDescription(),
                                                 buttons(button(l.buyKey(), buy),
                                                         button(l.riskDataButton(), DialogRoute::closer(context, true))),
                                                 true, true), dialogFlag);
}

QCoro::Task<std::optional<bool>> showDeleteKeyDialog(QWidget* context) {
    const AppLocalizations& l = AppLocalizations::of();
    return mapValue(showPixelAlert(context, l.deleteKeyQuestion(), l.deleteKeyCannotUndo(),
                                                 buttons(button(l.yesDelete(), DialogRoute::closer(context, true)),
                                                         button(l.noDelete(), DialogRoute::closer(context, false))),
                                                 false, false), dialogFlag);
}

QCoro::Task<std::optional<bool>> showChangeConnectedKeyDialog(QWidget* context) {
    const AppLocalizations& l = AppLocalizations::of();
    return mapValue(showPixelAlert(context, l.warningTitle(), l.changeConnectedKeyDescription(),
                                                 buttons(button(l.disconnectButton(), DialogRoute::closer(context, true)),
                                                         button(l.notDisconnectButton(), DialogRoute::closer(context, false))),
                                                 false, true), dialogFlag);
}

QCoro::Task<std::optional<bool>> showReconnectForLocationDialog(QWidget* context, std::optional<QString> message) {
    const AppLocalizations& l = AppLocalizations::of();
    return mapValue(showPixelAlert(context, l.warningTitle(),
                                                 message.value_or(l.locationReconnectRequired()),
                                                 buttons(button(l.reconnectAction(), DialogRoute::closer(context, true)),
                                                         button(l.cancelAction(), DialogRoute::closer(context, false))),
                                                 true, true), dialogFlag);
}

QCoro::Task<void> showGraceTariffDialog(QWidget* context, UrlLauncher& launcher, const QString& botLink,
                                       const QString& buyLink) {
    const AppLocalizations& l = AppLocalizations::of();
    // The actions are built directly instead of through button(), which always leaves the picture
    // unset. Neither of them closes the dialog, so the user can try both links.
    return discardValue(showPixelAlert(context, l.alertTitle(), l.graceTariffDescr(),
                            buttons(PixelAlertAction{l.graceTariffBot(), QStringLiteral("assets/TG.webp"), open(launcher, botLink)},
                                    PixelAlertAction{l.graceTariffWebsite(), QStringLiteral("assets/web_support.png"),
                                                     open(launcher, buyLink)}),
                            true, true));
}

}  // namespace tovra
