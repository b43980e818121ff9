/*
 * Decides whether a key link may be added and leaves the adding itself to the caller. Duplicates
 * are ruled out first, then a link that is no subscription passes at once, and only a subscription
 * link goes on to the host test and the consent dialog. The view is tested again before each
 * dialog, since it can vanish while a wait is running.
 */
#include "tovra_vpn/presentation/mobile/screens/keys/key_add_checks.h"

#include "async/caught.h"
#include "tovra_vpn/data/repositories/remote/subscription_urls.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/providers/links_provider.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <vector>

namespace tovra {

namespace {

QCoro::Task<std::vector<std::string>> allowedDomains(ProviderContainer& container) {
    co_return (co_await caught(container.future(allowedDomainsProvider))).valueOr({});
}

}  // namespace

QCoro::Task<KeyAddCheck> checkKeyBeforeAdd(QPointer<QWidget> view, ScreenContext context, std::string link) {
    ProviderContainer& container = context.container();
    const std::shared_ptr<VpnKeysRepository> repository = container.read(vpnKeysRepositoryProvider);
    auto duplicateTask = repository->isDuplicate(link);
    const bool duplicate = co_await std::move(duplicateTask);
    if (duplicate) {
        if (!view) co_return KeyAddCheck::gone;
        auto alert = showEmailAuthError(view, EmailAuthError(EmailAuthError::Kind::keyAlreadyAdded));
        co_await std::move(alert);
        // The view is not tested again after the alert, so the caller must check its own view
        // before using it.
        co_return KeyAddCheck::duplicate;
    }
    if (!isSubscriptionUrl(link)) co_return KeyAddCheck::proceed;
    // Fetched only for subscription links, so adding a plain key does not wait for this list.
    const std::vector<std::string> domains = co_await allowedDomains(container);
    if (!view) co_return KeyAddCheck::gone;
    if (!isAlienSubscriptionUrl(link, domains)) co_return KeyAddCheck::proceed;
    const QString buyLink = QString::fromStdString(container.read(linksProvider).buyLink);
    auto consentTask = showAlienKeyDialog(view, *context.platform().urlLauncher, buyLink);
    const std::optional<bool> consent = co_await std::move(consentTask);
    if (!view) co_return KeyAddCheck::gone;
    // A dialog that ends without an answer gives an empty optional, which does not equal true and
    // so counts as declined.
    co_return consent == true ? KeyAddCheck::proceed : KeyAddCheck::declined;
}

}  // namespace tovra
