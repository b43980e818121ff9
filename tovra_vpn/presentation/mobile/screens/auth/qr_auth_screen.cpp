/*
 * Reads QR codes from the camera and acts on the first usable one: it either adds the scanned text
 * as a key or sends the screen's own key under a scanned transfer code. The first show starts the
 * scanner, whose detected signal feeds _onDetect; that stops the camera and hands the text to
 * _addKey or _shareKey, depending on whether _key is set. The _handled flag keeps one code in work
 * at a time; a refused or rejected code clears it and starts the camera again. The coroutines hold
 * a QPointer to the screen and check it before touching the screen after a wait.
 */
#include "tovra_vpn/presentation/mobile/screens/auth/qr_auth_screen.h"

#include "async/caught.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/router/route_state.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/repositories/remote/subscription_urls.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/links_provider.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tovra {

namespace {

// Sizes are in logical pixels; viewfinderSide chooses between the first two.
constexpr int kBigViewfinder = 300;
constexpr int kSmallViewfinder = 253;
constexpr int kInfoGap = 25;
constexpr int kColumnMaxWidth = 361;
constexpr int kBracket = 22;
constexpr int kBracketWidth = 3;
constexpr int kBandPeriodMs = 4000;
const QColor kBandColor(65, 70, 148);

// The colour comes in by value, so the caller's constant stays as it is; alpha runs from 0, clear,
// to 1, solid.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// The camera picture covering the page (cropped, not letterboxed), or the
// black error area with a crossed-out camera when the camera failed.
class CameraView : public QWidget {
public:
    explicit CameraView(ScannerController* scanner) : _scanner(scanner) {
        setObjectName("camera");
        connect(scanner, &ScannerController::previewChanged, this, qOverload<>(&QWidget::update));
        // The state needs its own repaint, because paintEvent draws a different picture once it is
        // failed.
        connect(scanner, &ScannerController::stateChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Black goes down first, so the page is plain black while there is no frame to draw.
        painter.fillRect(rect(), Qt::black);
        if (_scanner->state() == ScannerController::State::failed) {
            paintCameraOff(painter, QRectF(width() / 2.0 - 24, height() / 2.0 - 24, 48, 48));
            return;
        }
        const QImage& frame = _scanner->preview();
        if (frame.isNull()) return;
        // Scales by the larger of the two ratios, so the picture fills both directions and the
        // excess is cut evenly. A 640x480 frame on a 360x720 page grows by 1.5 to 960x720 and is
        // drawn from x = (360 - 960) / 2 = -300.
        const QSizeF cover = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF((width() - cover.width()) / 2, (height() - cover.height()) / 2, cover.width(),
                                 cover.height()),
                          frame);
    }

private:
    static void paintCameraOff(QPainter& painter, const QRectF& box) {
        const QColor ink = withAlpha(Qt::white, 0.54);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        // The icon is laid out on a 24-unit grid; in the 48 px box one unit is 2 px.
        const qreal u = box.width() / 24;
        // Body, lens hood and the slash through both.
        QPainterPath body;
        body.addRect(QRectF(box.left() + 2 * u, box.top() + 7 * u, 14 * u, 10 * u));
        QPainterPath hood;
        hood.moveTo(box.left() + 16 * u, box.top() + 10.5 * u);
        hood.lineTo(box.left() + 22 * u, box.top() + 7 * u);
        hood.lineTo(box.left() + 22 * u, box.top() + 17 * u);
        hood.lineTo(box.left() + 16 * u, box.top() + 13.5 * u);
        hood.closeSubpath();
        // The shapes are joined into one path so that the translucent ink is laid down once, with
        // no seam where body and hood meet.
        painter.drawPath(body.united(hood));
        // The slash is drawn twice along the same line: first 4 units wide in solid black, which
        // cuts a gap through the camera, then 2 units wide in ink. At 2 px a unit that is 8 px and
        // 4 px, leaving 2 px of black on either side.
        QPen slash(Qt::black, 4 * u);
        painter.setPen(slash);
        painter.drawLine(QPointF(box.left() + 3 * u, box.top() + 3 * u), QPointF(box.left() + 21 * u, box.top() + 21 * u));
        slash.setColor(ink);
        slash.setWidthF(2 * u);
        painter.setPen(slash);
        painter.drawLine(QPointF(box.left() + 3 * u, box.top() + 3 * u), QPointF(box.left() + 21 * u, box.top() + 21 * u));
    }

    // Not owned: the scanner is a child of the screen, as this view is.
    ScannerController* _scanner;
};

// Black at 60 % with "Loading" while the key is sent.
class LoadingLayer : public QWidget {
public:
    LoadingLayer() {
        setObjectName("loading");
        auto* column = new QVBoxLayout(this);
        auto* label = new QLabel(AppLocalizations::of().loading());
        label->setAlignment(Qt::AlignCenter);
        label->setFont(AppFonts::font(AppFonts::robotoMono, 14));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
        column->addWidget(label, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), withAlpha(Qt::black, 0.6)); }
};

// Black at 40 % over the page except the viewfinder's square.
class DimMask : public QWidget {
public:
    explicit DimMask(QWidget* page) : QWidget(page) {
        // The mask is only paint; mouse events pass through it to what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Set by the screen once the viewfinder exists. While it is null or hidden the mask has no
    // hole and dims the whole page.
    QPointer<QWidget> square;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QPainterPath path;
        // With the odd-even rule a point inside both rectangles counts as outside, which turns the
        // second rectangle into a hole. The square sits deep in the scroll area, so its corner is
        // mapped to the common parent and then shifted by the mask's own position.
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(QRectF(rect()));
        if (square && square->isVisible())
            path.addRect(QRectF(QRect(square->mapTo(parentWidget(), QPoint(0, 0)) - pos(), square->size())));
        painter.fillPath(path, withAlpha(Qt::black, 0.4));
    }
};

// The square: the scan band sweeping down every 4 s under the corner
// brackets.
class ViewfinderFrame : public QWidget {
public:
    ViewfinderFrame() : _scanController(new QVariantAnimation(this)) {
        setObjectName("viewfinder");
        _scanController->setStartValue(0.0);
        _scanController->setEndValue(1.0);
        _scanController->setDuration(kBandPeriodMs);
        // A loop count of -1 repeats until stop is called.
        _scanController->setLoopCount(-1);
        connect(_scanController, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    void setSide(int side) { setFixedSize(side, side); }

protected:
    // The animation runs only while the frame is shown, so a hidden page causes no repaints.
    void showEvent(QShowEvent*) override { _scanController->start(); }
    void hideEvent(QHideEvent*) override { _scanController->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const qreal side = width();
        const qreal band = 0.4 * side;
        const qreal t = _scanController->currentValue().toReal();
        // The band starts just above the square and ends just below it, so the jump back to the
        // start is not seen. With a side of 300 the band is 120 high and top runs from -120 to
        // 300; halfway, at t = 0.5, it is 90.
        const qreal top = -band + (side + band) * t;
        painter.setClipRect(rect());
        QLinearGradient gradient(0, top, 0, top + band);
        gradient.setColorAt(0, withAlpha(kBandColor, 0.3));
        gradient.setColorAt(1, withAlpha(kBandColor, 0));
        painter.fillRect(QRectF(0, top, side, band), gradient);
        const QColor white = AppColors::color(AppColors::white);
        const int s = width();
        const int w = kBracketWidth;
        // Two 22 px lines from each corner, along its two edges.
        for (const QPoint corner : {QPoint(0, 0), QPoint(s, 0), QPoint(0, s), QPoint(s, s)}) {
            // Lines at the right or bottom are moved back by their own length or thickness to stay
            // inside. With s = 300 the top right corner gets a horizontal line at x = 278, y = 0
            // and a vertical one at x = 297, y = 0.
            const int x = corner.x() == 0 ? 0 : s - kBracket;
            const int y = corner.y() == 0 ? 0 : s - w;
            painter.fillRect(x, y, kBracket, w, white);
            const int vx = corner.x() == 0 ? 0 : s - w;
            const int vy = corner.y() == 0 ? 0 : s - kBracket;
            painter.fillRect(vx, vy, w, kBracket, white);
        }
    }

private:
    QVariantAnimation* _scanController;
};

QWidget* infoWindow(const QString& title, const QString& text) {
    auto* window = new PixelWindow(title, 20);
    window->setObjectName("info");
    auto* padded = new QWidget;
    auto* column = columnOn(padded, QMargins(16, 12, 16, 16));
    column->addWidget(new DialogBodyText(text));
    window->addChild(padded);
    return window;
}

}  // namespace

QrAuthScreen::QrAuthScreen(const ScreenContext& context, std::optional<VpnKey> keyToShare, QWidget* parent)
    : QWidget(parent), _context(context), _key(std::move(keyToShare)),
      _scanner(new ScannerController(context.platform().camera, this)) {
    setObjectName("QrAuthScreen");
    const AppLocalizations& l = AppLocalizations::of();
    _camera = new CameraView(_scanner);
    _camera->setParent(this);
    _loading = new LoadingLayer;
    _loading->setParent(this);
    _loading->hide();
    auto* dim = new DimMask(this);
    _dim = dim;

    auto* column = new QWidget;
    column->setObjectName("column");
    auto* rows = columnOn(column, QMargins(16, 16, 16, 16), 0);
    rows->addStretch(1);
    auto* viewfinder = new ViewfinderFrame;
    _viewfinder = viewfinder;
    rows->addWidget(viewfinder, 0, Qt::AlignHCenter);
    rows->addSpacing(kInfoGap);
    rows->addWidget(infoWindow(l.qrScanOnDeviceTitle(), l.qrScanOnDeviceInstruction()));
    rows->addStretch(1);
    auto* scroll = verticalScroll(centredColumn(column, kColumnMaxWidth));
    // The camera shows through: the scroll area fills its content by itself.
    scroll->widget()->setAutoFillBackground(false);
    scroll->setParent(this);
    _scroll = scroll;
    // The mask is built before the viewfinder, so its hole is tied to the square only here.
    // Scrolling moves the square without resizing anything, hence the repaint on each change of
    // the scroll bar.
    dim->square = viewfinder;
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, dim, qOverload<>(&QWidget::update));

    _header = new AuthHeader(QStringLiteral("key-qr.exe"), QStringLiteral("assets/key_setup.png"), false,
                             [this] { _close(); }, this);
    // Detections can arrive faster than one is dealt with; each starts its own coroutine, and
    // _onDetect drops those that come while _handled is set.
    connect(_scanner, &ScannerController::detected, this,
            [this](const ScanCapture& capture) { startDetached(_onDetect(capture), "qr scan"); });
    _placeLayers();
}

QrAuthScreen::~QrAuthScreen() = default;

// An extra that is an empty optional, or of some other type, gives nullopt, and the screen then
// adds keys instead of sharing one.
std::optional<VpnKey> QrAuthScreen::keyOf(const RouteState& state) {
    if (auto key = state.extraAs<VpnKey>()) return key;
    if (auto optional = state.extraAs<std::optional<VpnKey>>()) return *optional;
    return std::nullopt;
}

// The pattern is compiled once, on the first call. Uppercase digits or an ordinary link do not
// match, which is how _onDetect passes over them when sharing.
bool QrAuthScreen::isTransferCode(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{128}$"));
    return pattern.match(text).hasMatch();
}

// The shorter edge decides, so turning the device does not change the result: 390x844 and 844x390
// both give 253, while 800x600 just reaches the larger size.
int QrAuthScreen::viewfinderSide(QSize size) {
    return std::min(size.width(), size.height()) >= 600 ? kBigViewfinder : kSmallViewfinder;
}

// An empty subscription link is treated like a missing one. The newline goes only between links,
// not after the last: servers with the links "a" and "b" are joined as "a\nb" and sent as "YQpi".
// A key with neither gives an empty string.
std::string QrAuthScreen::shareValue(const VpnKey& key) {
    if (key.subscriptionLink() && !key.subscriptionLink()->empty()) return *key.subscriptionLink();
    std::string joined;
    for (const VlessStatic& server : key.vlessStatics()) {
        if (!joined.empty()) joined += '\n';
        joined += server.staticLink();
    }
    return QByteArray::fromStdString(joined).toBase64().toStdString();
}

// A widget can be shown many times, but the camera is started here only the first time; later
// restarts belong to _addKey and _shareKey.
void QrAuthScreen::showEvent(QShowEvent*) {
    if (_started) return;
    _started = true;
    startDetached(_scanner->start(), "qr camera");
}

void QrAuthScreen::resizeEvent(QResizeEvent*) { _placeLayers(); }

// Runs from the constructor and on every resize, so all layer pointers must be set before the
// first call. The camera is not raised itself: raising the other four leaves it at the bottom.
void QrAuthScreen::_placeLayers() {
    // The member is a plain QWidget pointer because ViewfinderFrame is local to this file; the
    // constructor stores nothing else in it, so the cast holds.
    static_cast<ViewfinderFrame*>(_viewfinder)->setSide(viewfinderSide(size()));
    const QRect page = rect();
    _camera->setGeometry(page);
    _loading->setGeometry(page);
    _dim->setGeometry(page);
    _header->setGeometry(0, 0, width(), AuthHeader::kHeight);
    // In a window shorter than the header the height would turn negative, so it stops at 0.
    _scroll->setGeometry(0, AuthHeader::kHeight, width(), std::max(0, height() - AuthHeader::kHeight));
    // Bottom to top: camera, loading layer, dim mask, column, header.
    _loading->raise();
    _dim->raise();
    _scroll->raise();
    _header->raise();
    // The hole may have moved although the mask kept its size, so a repaint is asked for
    // explicitly.
    _dim->update();
}

void QrAuthScreen::_setBusy(bool busy) {
    _loading->setVisible(busy);
}

// The capture is taken by value: the coroutine goes on after the signal that delivered it has
// returned.
QCoro::Task<void> QrAuthScreen::_onDetect(ScanCapture capture) {
    if (_handled) co_return;
    std::optional<QString> scanned;
    // Takes the first entry that holds text: from nullopt, "", "abc" it picks "abc". A capture
    // without any leaves the camera running and _handled untouched.
    for (const auto& text : capture.texts) {
        if (text && !text->isEmpty()) {
            scanned = text;
            break;
        }
    }
    if (!scanned) co_return;
    // Only a transfer code is acted on when sharing; anything else is
    // ignored and the camera keeps looking.
    if (_key && !isTransferCode(*scanned)) co_return;
    // Set before the first wait, so that a detection arriving while the camera is still stopping
    // finds it and returns.
    _handled = true;
    QPointer<QrAuthScreen> self(this);
    co_await _scanner->stop();
    if (!self) co_return;
    if (_key) {
        co_await _shareKey(*scanned);
        co_return;
    }
    co_await _addKey(*scanned);
}

// Checks for a duplicate, asks about a foreign subscription link, then adds the key. Success goes
// to the home route and leaves _handled set, so no further code is taken; a duplicate, a refusal
// or an invalid key falls through to the restart at the end.
QCoro::Task<void> QrAuthScreen::_addKey(QString text) {
    QPointer<QrAuthScreen> self(this);
    ProviderContainer& container = _context.container();
    const std::string link = text.toStdString();
    const std::shared_ptr<VpnKeysRepository> repository = container.read(vpnKeysRepositoryProvider);
    const bool duplicate = co_await repository->isDuplicate(link);
    if (!self) co_return;
    if (duplicate) {
        co_await showEmailAuthError(this, EmailAuthError(EmailAuthError::Kind::keyAlreadyAdded));
    } else {
        bool consented = true;
        // Only subscription links are compared with the allowed domains; other text goes straight
        // to addKey, which decides whether it is valid.
        if (isSubscriptionUrl(link)) {
            // A failed list counts as empty.
            const std::vector<std::string> domains =
                (co_await caught(container.future(allowedDomainsProvider))).valueOr({});
            if (!self) co_return;
            if (isAlienSubscriptionUrl(link, domains)) {
                const QString buyLink = QString::fromStdString(container.read(linksProvider).buyLink);
                const std::optional<bool> answer = co_await showAlienKeyDialog(this, *_context.platform().urlLauncher, buyLink);
                if (!self) co_return;
                // The answer is optional, and an empty one compares unequal to true, so a dialog
                // closed without a choice counts as a refusal.
                consented = answer == true;
            }
        }
        if (consented) {
            auto adding = container.notifier(vpnKeysProvider).addKey(link, std::nullopt, std::nullopt);
            const bool added = co_await adding;
            if (!self) co_return;
            if (added) {
                _context.navigator().go(QStringLiteral("/home"));
                co_return;
            }
            co_await showEmailAuthError(this, EmailAuthError(EmailAuthError::Kind::invalidKey));
        }
    }
    if (!self) co_return;
    // Cleared before the camera starts, otherwise the first code it reads would be dropped.
    _handled = false;
    co_await _scanner->start();
}

// Asks the user, sends the key's title and shareValue under the transfer code, then leaves the
// page on success or goes through _failShare.
QCoro::Task<void> QrAuthScreen::_shareKey(QString transferCode) {
    QPointer<QrAuthScreen> self(this);
    const AppLocalizations& l = AppLocalizations::of();
    // The key leaves this device only when the user says so.
    const QString name = QString::fromStdString(_key->title());
    // Named first: temporaries inside a co_await expression are freed twice by this compiler.
    QList<PixelAlertAction> actions{
        PixelAlertAction{l.continueAction(), std::nullopt, DialogRoute::closer(this, true)},
        PixelAlertAction{l.cancelAction(), std::nullopt, DialogRoute::closer(this, false)}};
    auto confirmation = showPixelAlert(this, l.qrScanOnDeviceTitle(), name, std::move(actions), true, true);
    const DialogValue answer = co_await confirmation;
    if (!self) co_return;
    if (dialogFlag(answer) != true) {
        // Nothing sent; the camera looks for a code again.
        _handled = false;
        co_await _scanner->start();
        co_return;
    }
    const std::string value = shareValue(*_key);
    _setBusy(true);
    std::shared_ptr<ApiClient> api = _context.container().read(apiClientProvider);
    // Stays empty when the request throws, so the comparison with 200 below fails and both kinds
    // of failure end in _failShare.
    std::optional<int> status;
    const auto sent = co_await caught(api->setQrConnect(transferCode.toStdString(), _key->title(), value));
    if (sent) {
        status = sent->status;
    } else {
        // Logged before the check of self, so a failure is recorded even if the page has gone.
        AppLogger::error("setQrConnect failed", "QR_SHARE", sent.error());
    }
    if (!self) co_return;
    if (status == 200) {
        if (_context.navigator().canPop()) _context.navigator().pop();
        co_return;
    }
    co_await _failShare();
}

// The page is left only after the error dialog has been closed, since the dialog is shown over
// this screen.
QCoro::Task<void> QrAuthScreen::_failShare() {
    QPointer<QrAuthScreen> self(this);
    co_await showEmailAuthError(this, EmailAuthError(EmailAuthError::Kind::generic));
    if (self && _context.navigator().canPop()) _context.navigator().pop();
}

void QrAuthScreen::_close() {
    if (_context.navigator().canPop()) _context.navigator().pop();
}

}  // namespace tovra
