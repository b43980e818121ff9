/*
 * Shows the logo, the title and a progress ring, then moves on to "/home" or "/auth". The first
 * show event starts _navigate(), which sets up two independent things: pictures are preloaded as
 * soon as a key is present, and after a fixed delay the route is chosen once the key state is
 * known. Both subscriptions are kept in members, because the callbacks come only while they are
 * open.
 */
#include "tovra_vpn/presentation/mobile/screens/splash/splash_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/mobile/screens/splash/splash_keys.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr int kLogoSize = 120;
const QString kLogo = QStringLiteral("assets/logo.png");

// The logo cropped to fill its square and clipped to a circle.
class CircleLogo : public QWidget {
public:
    CircleLogo() : _image(PixelImage::load(kLogo)) {
        setFixedSize(kLogoSize, kLogoSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (_image.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        painter.setClipPath(circle);
        // Covers the whole square and lets the surplus fall outside: a 200 by 100 picture grows to
        // 240 by 120 and starts at x = -60.
        const QSizeF cover = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF((width() - cover.width()) / 2, (height() - cover.height()) / 2), cover);
        PixelImage::draw(painter, target, _image);
    }

private:
    QImage _image;
};

}  // namespace

SplashScreen::SplashScreen(const ScreenContext& context, QStringList picturesAhead, QWidget* parent)
    : QWidget(parent), _context(context), _picturesAhead(std::move(picturesAhead)) {
    setObjectName("SplashScreen");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new CircleLogo, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto* title = new QLabel(QStringLiteral("Tovra VPN"));
    title->setObjectName("title");
    title->setFont(titleFont());
    title->setAlignment(Qt::AlignCenter);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, AppColors::color(AppColors::white));
    title->setPalette(palette);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(48);
    column->addWidget(new CircularProgress(24, 2, AppColors::color(AppColors::accentBlue)), 0, Qt::AlignHCenter);
    column->addStretch(1);
}

QFont SplashScreen::titleFont() { return AppFonts::font(AppFonts::tovra, 32, QFont::Bold, 2); }

QStringList SplashScreen::pictures() { return {kLogo}; }

void SplashScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppColors::color(AppColors::surfaceBlue)); }

void SplashScreen::showEvent(QShowEvent*) {
    // Qt sends a show event at every showing; the flag lets only the first one start the
    // navigation.
    if (_started) return;
    _started = true;
    startDetached(_navigate(), "splash");
}

QCoro::Task<void> SplashScreen::_navigate() {
    QPointer<SplashScreen> self(this);
    UiClock& clock = _context.clock();
    // The pictures are captured by value, so the callback needs nothing from the screen. With a
    // key already loaded it runs right here, before the delay.
    _keysStored = onceKeysStored(_context.container(), [pictures = _picturesAhead] {
        startDetached(PixelImage::preload(pictures), "the main shell's pictures");
    });
    co_await clock.sleep(kDelay);
    if (!self) co_return;
    // Decided once the store has answered whether a key is stored: on a busy
    // machine a large store is still being read after 2 s.
    _keysKnown = onceStoredKeysKnown(_context.container(), [self] {
        if (!self) return;
        // Read when the key state has become known, not when the delay ends; no key at that point
        // means the load ended without one.
        const bool hasKeys = storedKeysLoadedSoFar(self->_context.container());
        // Left to the turn after the change that told, not inside it.
        QMetaObject::invokeMethod(
            self,
            [self, hasKeys] {
                // By this later turn the screen may be gone, so self is checked again.
                if (self) self->_context.navigator().go(hasKeys ? QStringLiteral("/home") : QStringLiteral("/auth"));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tovra
