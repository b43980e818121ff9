#pragma once

#include "tovra_vpn/presentation/common/frame/screen_context.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>

#include <chrono>

namespace tovra {

// The first page: the logo and the name for 2 s, then sign-in when no key
// is stored, else the main shell. A large store may not have been read by
// then: the splash, with its spinner, waits for the answer, so that a user
// with a key never lands on sign-in. Once a key is known to be stored, the
// main shell's `picturesAhead` are decoded off the loop meanwhile.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDelay{2000};

    explicit SplashScreen(const ScreenContext& context, QStringList picturesAhead = {}, QWidget* parent = nullptr);

    static QFont titleFont();
    // The pictures it draws.
    static QStringList pictures();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _navigate();

    ScreenContext _context;
    QStringList _picturesAhead;
    ProviderSubscription _keysStored;
    ProviderSubscription _keysKnown;
    bool _started = false;
};

}  // namespace tovra
