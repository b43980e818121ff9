#include "tovra_vpn/presentation/common/key_feedback/key_refresh.h"

#include "tovra_vpn/core/errors/key_reissued_failure.h"
#include "tovra_vpn/core/errors/subscription_expired_failure.h"
#include "tovra_vpn/core/errors/tv_session_invalid_failure.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/key_feedback/key_reissue_ui.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/links_provider.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace tovra {

namespace {

// Reconnects the key in use with its refreshed copy; nothing for another key
// or when the key left the list meanwhile.
QCoro::Task<void> reconnectIfInUse(ProviderContainer& container, std::string keyId) {
    const VpnConnectionState connection = container.read(connectionProvider);
    if (!connection.currentKey() || connection.currentKey()->id() != keyId) co_return;
    const VpnKeysState keys = container.read(vpnKeysProvider);
    for (const VpnKey& stored : keys.keys) {
        if (stored.id() != keyId) continue;
        co_await container.notifier(connectionProvider).connect(stored);
        co_return;
    }
}

enum class Round { done, retry };

// One refresh and its feedback.
QCoro::Task<Round> refreshRound(QPointer<QWidget> self, ScreenContext context, VpnKey key) {
    auto& container = context.container();
    const FailurePtr failure = co_await container.notifier(vpnKeysProvider).refreshKey(key);
    if (!self) co_return Round::done;
    if (!failure) {
        co_await reconnectIfInUse(container, key.id());
        co_return Round::done;
    }
    if (isFailure<TvSessionInvalidFailure>(failure) || isFailure<KeyReissuedFailure>(failure)) {
        co_await showKeyReissueFeedback(self, context, failure);
        co_return Round::done;
    }
    if (isFailure<SubscriptionExpiredFailure>(failure)) {
        const AppLinks links = container.read(linksProvider);
        auto retry = std::make_shared<bool>(false);
        // Named, not a temporary of the awaited call: the frame keeps it.
        std::function<void()> onRetry = [retry] { *retry = true; };
        co_await showRenewSubscriptionDialog(self, *context.platform().urlLauncher, QString::fromStdString(links.botLink),
                                             QString::fromStdString(links.siteLink), onRetry);
        co_return *retry && self ? Round::retry : Round::done;
    }
    co_await showAppErrorDialog(self, AppLocalizations::of().keyUpdateFailed());
    co_return Round::done;
}

}  // namespace

QCoro::Task<void> refreshKeyWithFeedback(QWidget* view, ScreenContext context, VpnKey key) {
    QPointer<QWidget> self(view);
    // The renewal dialog's "update" answers with a retry; each round is
    // awaited here, so no refresh runs behind a closing dialog.
    while (co_await refreshRound(self, context, key) == Round::retry) {
    }
}

}  // namespace tovra
