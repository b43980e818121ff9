#pragma once

#include "tovra_vpn/domain/entities/tv_traffic_data.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/async_value.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QPointer>

namespace tovra {


// "/usage-stats": the account's traffic of each limit and its plan, a
// sign-in prompt without an account, an error with retry otherwise
// (RetryButton); below, the plan and FooterButton (sign in, or manage limits).
class UsageStatsScreen : public ScreenPage {
    Q_OBJECT
public:
    enum class Body { spinner, stats, needsAuth, error };

    explicit UsageStatsScreen(const ScreenContext& context, QWidget* parent = nullptr);

    Body shownBody() const { return _body; }
    // The texts of each card: value, detail, caption.
    QList<QStringList> cardTexts() const;
    QString planText() const;

protected:
    QWidget* build() override;

private:
    void take(const AsyncValue<TvTrafficData>& next);
    void retry();
    QWidget* buildBody();

    ProviderSubscription _trafficWatch;
    ProviderSubscription _linksWatch;
    AsyncValue<TvTrafficData> _shown = AsyncValue<TvTrafficData>::loading();
    bool _retrying = false;
    Body _body = Body::spinner;
    QPointer<QWidget> _cards;
    QPointer<QWidget> _plan;
};

}  // namespace tovra
