#pragma once

#include "tovra_vpn/presentation/common/widgets/app_dialog_button.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tovra {

class UrlLauncher;

// The ready-made dialogs. Each completes when its dialog closes; the
// confirmations complete with true, false or none (a tap outside), and
// callers act only on true. Links are handed to the given launcher, not
// waited for, and leave the dialog open; the launcher outlives the dialog.

// A list of plain buttons; an empty list gives one "OK" that closes.
QCoro::Task<void> showInformDialog(QWidget* context, const QString& title, const QString& message,
                                   QList<AppDialogButton> buttons);

QCoro::Task<void> showAppErrorDialog(QWidget* context, const QString& message);
QCoro::Task<void> showKeyReissuedDialog(QWidget* context, UrlLauncher& launcher, const QString& botLink,
                                        const QString& siteLink, std::function<void()> onEnterManually = {});
QCoro::Task<void> showSessionExpiredDialog(QWidget* context, std::function<void()> onEmail,
                                           std::function<void()> onTelegram);
QCoro::Task<void> showRenewSubscriptionDialog(QWidget* context, UrlLauncher& launcher, const QString& botLink,
                                              const QString& siteLink, std::function<void()> onRetry);
QCoro::Task<std::optional<bool>> showAlienKeyDialog(QWidget* context, UrlLauncher& launcher, const QString& buyLink);
QCoro::Task<std::optional<bool>> showDeleteKeyDialog(QWidget* context);
QCoro::Task<std::optional<bool>> showChangeConnectedKeyDialog(QWidget* context);
QCoro::Task<std::optional<bool>> showReconnectForLocationDialog(QWidget* context,
                                                                std::optional<QString> message = std::nullopt);
QCoro::Task<void> showGraceTariffDialog(QWidget* context, UrlLauncher& launcher, const QString& botLink,
                                       const QString& buyLink);

// A dialog value read as a flag: none unless it holds a bool.
std::optional<bool> dialogFlag(const DialogValue& value);

}  // namespace tovra
