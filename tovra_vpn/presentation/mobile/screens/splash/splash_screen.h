#pragma once

#include "tovra_vpn/presentation/common/screen_context.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <chrono>

namespace tovra {

// The first page: the logo and the name for 2 s, then sign-in when no key
// is stored, else the main shell.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDelay{2000};

    explicit SplashScreen(const ScreenContext& context, QWidget* parent = nullptr);

    static QFont titleFont();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _navigate();

    ScreenContext _context;
    bool _started = false;
};

}  // namespace tovra
