#pragma once

#include "tovra_vpn/presentation/common/screen_context.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>

#include <chrono>

namespace tovra {

// The first page: the logo and the name for 2 s, then sign-in when no key
// is stored, else the main shell. Meanwhile the pictures `picturesAhead`
// (of the page that follows) are decoded off the loop.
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
    bool _started = false;
};

}  // namespace tovra
