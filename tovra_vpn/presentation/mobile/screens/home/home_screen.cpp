#include "tovra_vpn/presentation/mobile/screens/home/home_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/domain/entities/key_reissue_alert.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/circular_progress.h"
#include "tovra_vpn/presentation/common/flag_circle.h"
#include "tovra_vpn/presentation/common/key_refresh.h"
#include "tovra_vpn/presentation/common/key_reissue_ui.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/vpn_error_ui.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/mobile/screens/home/mask_dialog_opener.h"
#include "tovra_vpn/presentation/mobile/screens/settings/update_dialog_opener.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/keys/split_tunneling_available_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/links_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QLinearGradient>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tovra {

QCoro::Task<void> maskDialogMissing(QWidget*, QString) {
    AppLogger::warning("the masking window is not available in this build", "Home");
    co_return;
}

namespace {

constexpr QRgb kRim = 0x5E02007F;
constexpr QRgb kBannerIconFace = 0xFF008584;
constexpr QRgb kUpdateFace = 0xFF00FF00;
constexpr QRgb kAutoMark = 0xFFE3E3E3;
constexpr QRgb kBarBorder = 0x1AFFFFFF;
constexpr int kMaxWidth = 540;

QColor colour(QRgb rgb) { return QColor::fromRgba(rgb); }

// A round highlight: white at `alpha` at the upper centre, clear at the rim.
void paintHighlight(QPainter& painter, const QRectF& disc, int alpha) {
    QRadialGradient light(QPointF(disc.center().x(), disc.top() + disc.height() * 0.25), disc.width() / 2);
    light.setColorAt(0, QColor(255, 255, 255, alpha));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(light);
    painter.drawEllipse(disc);
}

// Cells of a pixel ring on a square grid of `cells`: those whose centre lies
// between the inner and the outer radius.
bool onRing(int x, int y, int cells, qreal inner, qreal outer) {
    const qreal c = cells / 2.0;
    const qreal d = std::hypot(x + 0.5 - c, y + 0.5 - c);
    return d >= inner && d <= outer;
}

void fillCell(QPainter& painter, const QRectF& box, int cells, int x, int y) {
    const qreal step = box.width() / cells;
    painter.fillRect(QRectF(box.left() + x * step, box.top() + y * step, step, step), Qt::white);
}

// The power glyph: a pixel ring open at the top with a bar through the gap.
void paintPowerGlyph(QPainter& painter, const QRectF& box) {
    constexpr int cells = 20;
    const QRectF square(box.left(), box.bottom() - box.width(), box.width(), box.width());
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            const bool gap = y < cells / 2 && std::abs(x + 0.5 - cells / 2.0) < 4;
            if (!gap && onRing(x, y, cells, 7.2, 9.6)) fillCell(painter, square, cells, x, y);
        }
    const qreal step = box.width() / cells;
    painter.fillRect(QRectF(box.center().x() - step, box.top(), step * 2, step * 10), Qt::white);
}

// The stop glyph: a pixel ring with a filled square in the middle.
void paintStopGlyph(QPainter& painter, const QRectF& box) {
    constexpr int cells = 20;
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x)
            if (onRing(x, y, cells, 7.2, 9.6) || (x >= 7 && x < 13 && y >= 7 && y < 13))
                fillCell(painter, box, cells, x, y);
}

// Two arrows chasing each other round a circle.
void paintRefreshArrows(QPainter& painter, const QRectF& box, QColor colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const qreal s = box.width() / 12.0;
    QPen pen(colour, s * 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = box.adjusted(s * 2, s * 2, -s * 2, -s * 2);
    painter.drawArc(ring, 30 * 16, 130 * 16);
    painter.drawArc(ring, 210 * 16, 130 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QPointF c = ring.center();
    const qreal r = ring.width() / 2;
    auto head = [&](qreal degrees, qreal turn) {
        const qreal a = degrees * M_PI / 180;
        const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        const QPointF along(std::cos(a + turn), -std::sin(a + turn));
        const QPointF across(std::cos(a), -std::sin(a));
        QPolygonF arrow;
        arrow << tip + along * s * 2.5 << tip + across * s * 2 << tip - across * s * 2;
        painter.drawPolygon(arrow);
    };
    head(30, -M_PI / 2);
    head(210, -M_PI / 2);
    painter.restore();
}

// A disc picture: the asset clipped to a circle inside a white rim; the map
// when the asset cannot be loaded.


// The dot and word of the connection status.
class StatusText : public QWidget {
public:
    StatusText() {
        setObjectName("StatusText");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(20);
    }
    void setStatus(VpnConnectionStatus status) {
        _status = status;
        update();
    }
    QString label() const { return homeStatusLook(AppLocalizations::of(), _status).label; }

protected:
    void paintEvent(QPaintEvent*) override {
        const HomeStatusLook look = homeStatusLook(AppLocalizations::of(), _status);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QFont font = AppFonts::font(AppFonts::tovra, 14);
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(look.label);
        const qreal total = 10 + 8 + textWidth;
        const qreal start = (width() - total) / 2;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QRectF dot(start, (height() - 10) / 2.0, 10, 10);
        QRectF text(start + 18, 0, textWidth + 1, height());
        if (rtl) {
            dot = RtlMirror::place(dot, QRectF(rect()), Qt::RightToLeft);
            text = RtlMirror::place(text, QRectF(rect()), Qt::RightToLeft);
        }
        painter.setPen(QPen(colour(kRim), 1));
        painter.setBrush(colour(look.dot));
        painter.drawEllipse(dot);
        QRadialGradient light(QPointF(dot.center().x(), dot.top()), 5);
        light.setColorAt(0, QColor(255, 255, 255, 128));
        light.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(light);
        painter.drawEllipse(dot);
        paintElidedLine(painter, text, look.label, font, colour(look.text), Qt::AlignCenter);
    }

private:
    VpnConnectionStatus _status = VpnConnectionStatus::disconnected;
};

// A centred line of the connection area; tappable when given an action.
class AreaLine : public QAbstractButton {
public:
    explicit AreaLine(const QString& name) {
        setObjectName(name);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(14);
    }
    static QFont lineFont() { return AppFonts::font(AppFonts::tovra, 12, QFont::Medium); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintElidedLine(painter, QRectF(rect()).adjusted(8, 0, -8, 0), text(), lineFont(), QColor(255, 255, 255, 128),
                 Qt::AlignCenter);
    }
};

// A banner over the connection button: icon, title, badge, link text and
// the chevron to the end side.
class HomeBanner : public QAbstractButton {
public:
    HomeBanner(const QString& name, const QString& icon, const QString& title, std::optional<QString> badge,
               std::optional<QString> trailing, std::function<void()> onTap)
        : _icon(PixelImage::load(icon)), _iconAsset(icon), _badge(std::move(badge)), _trailing(std::move(trailing)) {
        setObjectName(name);
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(2 + 12 + 32 + 12 + 2 + 2);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap) onTap();
        });
    }
    QSize sizeHint() const override { return {393, height()}; }
    QSize minimumSizeHint() const override { return {120, height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect all = rect();
        const Qt::LayoutDirection dir = layoutDirection();
        // Raised frame, then the navy panel with its own shadow edge.
        painter.fillRect(all, colour(AppColors::bevelDark));
        painter.fillRect(QRect(0, 0, width() - 2, height() - 2), colour(AppColors::bevelLight));
        const QRect panel(2, 2, width() - 4, height() - 4);
        painter.fillRect(panel, colour(AppColors::bevelShadow));
        painter.fillRect(QRect(panel.left(), panel.top(), panel.width() - 2, panel.height() - 2),
                         colour(AppColors::windowNavy));
        const QRectF inner = QRectF(panel).adjusted(12, 12, -12, -14);
        qreal x = inner.left();
        auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(all), dir); };
        const QRectF iconBox = place(QRectF(x, inner.center().y() - 16, 32, 32));
        painter.fillRect(iconBox, colour(kBannerIconFace));
        if (!_icon.isNull()) PixelImage::draw(painter, iconBox.adjusted(4, 4, -4, -4), _icon);
        x += 32 + 12;
        qreal end = inner.right() + 2;  // 10 px at the end side
        const QRectF chevron = place(QRectF(end - 10, inner.center().y() - 8.5, 10, 17));
        RtlMirror::paint(painter, chevron, dir,
                         [](QPainter& p, const QRectF& r) { PixelChevron::paintShape(p, r, Qt::white); });
        end -= 10 + 10;
        const QFont mono = AppFonts::font(AppFonts::robotoMono, 14);
        if (_trailing) {
            const QFont small = AppFonts::font(AppFonts::robotoMono, 11);
            const qreal w = std::min<qreal>(72, QFontMetricsF(small).horizontalAdvance(*_trailing) + 1);
            ShrinkToFitText::paintText(painter, place(QRectF(end - w, inner.top(), w, inner.height())), *_trailing,
                                       small, 9, 1, Qt::white, Qt::AlignCenter, dir);
            end -= w + 6;
        }
        if (_badge) {
            const qreal w = QFontMetricsF(mono).horizontalAdvance(*_badge) + 20;
            const qreal h = QFontMetricsF(mono).height() + 12;
            const QRectF box = place(QRectF(end - w, inner.center().y() - h / 2, w, h));
            painter.fillRect(box, Qt::white);
            paintElidedLine(painter, box, *_badge, mono, colour(AppColors::windowNavy), Qt::AlignCenter);
            end -= w + 10;
        }
        ShrinkToFitText::paintText(painter, place(QRectF(x, inner.top() - 4, std::max<qreal>(0, end - x), inner.height() + 8)),
                                   text(), mono, 12, 2, Qt::white, Qt::AlignLeading | Qt::AlignVCenter, dir);
    }

private:
    QImage _icon;
    QString _iconAsset;
    std::optional<QString> _badge;
    std::optional<QString> _trailing;
};

// The bright green "update VPN client" bar.
class UpdateClientButton : public QAbstractButton {
public:
    explicit UpdateClientButton(std::function<void()> onTap) {
        setObjectName("UpdateClientButton");
        setText(AppLocalizations::of().updateVpnClient());
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(50);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap) onTap();
        });
    }
    QSize sizeHint() const override { return {393, 50}; }
    QSize minimumSizeHint() const override { return {120, 50}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool pressed = isDown();
        const int w = width(), h = height();
        painter.fillRect(rect(), colour(kUpdateFace));
        auto edges = [&](int inset, QRgb topLeft, QRgb bottomRight) {
            painter.fillRect(QRect(inset, inset, w - 2 * inset, 2), colour(topLeft));
            painter.fillRect(QRect(inset, inset, 2, h - 2 * inset), colour(topLeft));
            painter.fillRect(QRect(inset, h - inset - 2, w - 2 * inset, 2), colour(bottomRight));
            painter.fillRect(QRect(w - inset - 2, inset, 2, h - 2 * inset), colour(bottomRight));
        };
        if (pressed) {
            edges(0, AppColors::bevelDark, AppColors::bevelLight);
            edges(2, AppColors::bevelShadow, AppColors::sunkenLight);
        } else {
            edges(0, kUpdateFace, AppColors::bevelDark);
            edges(2, AppColors::bevelLight, AppColors::bevelShadow);
        }
        const QFont font = AppFonts::font(AppFonts::tovra, 18, QFont::Medium);
        const qreal textWidth = std::min<qreal>(QFontMetricsF(font).horizontalAdvance(text()) + 1, w - 24 - 30);
        const qreal total = 20 + 10 + textWidth;
        const qreal start = (w - total) / 2;
        const Qt::LayoutDirection dir = layoutDirection();
        const QRectF icon = RtlMirror::place(QRectF(start, (h - 20) / 2.0, 20, 20), QRectF(rect()), dir);
        paintRefreshArrows(painter, icon, colour(AppColors::inkDark));
        paintElidedLine(painter, RtlMirror::place(QRectF(start + 30, 0, textWidth, h), QRectF(rect()), dir), text(), font,
                 colour(AppColors::inkDark));
    }
};

// The left part of the location bar: flag disc, group label and title, and
// the "(auto)" mark.
class LocationBarButton : public QAbstractButton {
public:
    explicit LocationBarButton(std::function<void()> onTap) {
        setObjectName("LocationBar");
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(60);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap) onTap();
        });
    }
    void setLook(const HomeLocationLook& look) {
        _look = look;
        setText(look.title);
        update();
    }
    QSize sizeHint() const override { return {333, 60}; }
    QSize minimumSizeHint() const override { return {120, 60}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const Qt::LayoutDirection dir = layoutDirection();
        auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect()), dir); };
        // Border on the top, the start side and the bottom.
        painter.fillRect(QRect(0, 0, width(), 1), colour(kBarBorder));
        painter.fillRect(QRect(0, height() - 1, width(), 1), colour(kBarBorder));
        painter.fillRect(place(QRectF(0, 1, 1, height() - 2)), colour(kBarBorder));
        const qreal cy = height() / 2.0;
        paintFlagCircle(painter, place(QRectF(16, cy - 20, 40, 40)), _look.picture);
        qreal x = 16 + 40 + 12;
        qreal end = width() - 8;
        const QFont autoFont = AppFonts::font(AppFonts::tovra, 16);
        const QString autoText = AppLocalizations::of().homeAutoLocation();
        const qreal autoWidth = QFontMetricsF(autoFont).horizontalAdvance(autoText) + 1;
        const QFont titleFont = AppFonts::font(AppFonts::tovra, 18);
        const QFont labelFont = AppFonts::font(AppFonts::tovra, 12);
        const qreal available = std::max<qreal>(0, end - x - (_look.autoMark ? autoWidth + 8 : 0));
        qreal content = QFontMetricsF(titleFont).horizontalAdvance(_look.title) + 1;
        if (_look.groupLabel) content = std::max(content, QFontMetricsF(labelFont).horizontalAdvance(*_look.groupLabel) + 1);
        const qreal columnWidth = std::min(available, content);
        if (_look.groupLabel) {
            paintElidedLine(painter, place(QRectF(x, cy - 22, columnWidth, 16)), *_look.groupLabel, labelFont,
                     QColor(255, 255, 255, 128));
            paintElidedLine(painter, place(QRectF(x, cy - 6, columnWidth, 26)), _look.title, titleFont, Qt::white);
        } else {
            paintElidedLine(painter, place(QRectF(x, cy - 13, columnWidth, 26)), _look.title, titleFont, Qt::white);
        }
        if (_look.autoMark)
            paintElidedLine(painter, place(QRectF(x + columnWidth + 8, cy - 12, autoWidth, 24)), autoText, autoFont,
                     colour(kAutoMark));
    }

private:
    HomeLocationLook _look;
};

// The 60 px square beside the location bar that refreshes the key.
class RefreshLocationButton : public QAbstractButton {
public:
    explicit RefreshLocationButton(std::function<void()> onTap) {
        setObjectName("RefreshLocationButton");
        setCursor(Qt::PointingHandCursor);
        setFixedSize(60, 60);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap) onTap();
        });
    }
    void setBusy(bool busy) {
        _busy = busy;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), colour(kBarBorder));
        painter.fillRect(QRect(0, height() - 1, width(), 1), colour(kBarBorder));
        painter.fillRect(QRect(0, 1, 1, height() - 2), colour(kBarBorder));
        painter.fillRect(QRect(width() - 1, 1, 1, height() - 2), colour(kBarBorder));
        if (!_busy) paintRefreshArrows(painter, QRectF(18, 18, 24, 24), Qt::white);
    }

private:
    bool _busy = false;
};

}  // namespace

// ---------------------------------------------------------------------------

ConnectionButton::ConnectionButton(VpnConnectionStatus status, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), _status(status), _onTap(std::move(onTap)),
      _inner(colour(status == VpnConnectionStatus::connected ? kInnerOn : kInnerOff)),
      _animation(new QVariantAnimation(this)), _spinner(new CircularProgress(48, 4, Qt::white, this)) {
    setObjectName("ConnectionButton");
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    _spinner->setGeometry((kSize - 48) / 2, (kSize - 48) / 2, 48, 48);
    _spinner->setVisible(busy());
    _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    _animation->setDuration(kColourMs);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _inner = value.value<QColor>();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // While busy the button takes no taps at all.
        if (!busy() && _onTap) _onTap();
    });
}

void ConnectionButton::setStatus(VpnConnectionStatus status) {
    if (status == _status) return;
    const QColor target = colour(status == VpnConnectionStatus::connected ? kInnerOn : kInnerOff);
    _status = status;
    _spinner->setVisible(busy());
    setCursor(busy() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (target != _inner) {
        _animation->stop();
        _animation->setStartValue(_inner);
        _animation->setEndValue(target);
        _animation->start();
    }
    update();
}

void ConnectionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF outer(0.5, 0.5, kSize - 1, kSize - 1);
    QPainterPath circle;
    circle.addEllipse(outer);
    painter.save();
    painter.setClipPath(circle);
    painter.fillRect(outer, colour(AppColors::accentBlue));
    QLinearGradient shade(0, 0, 0, 22);
    shade.setColorAt(0, QColor(0, 0, 0, 64));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(0, 0, kSize, 22), shade);
    QLinearGradient light(0, kSize, 0, kSize - 22);
    light.setColorAt(0, QColor(255, 255, 255, 36));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(QRectF(0, kSize - 22, kSize, 22), light);
    painter.restore();
    painter.setPen(QPen(colour(kRim), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(outer);

    const qreal offset = (kSize - kInner) / 2.0;
    const QRectF inner(offset, offset, kInner, kInner);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_inner);
    painter.drawEllipse(inner);
    paintHighlight(painter, inner, 51);

    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPointF c = inner.center();
    if (busy()) return;  // the spinner child turns there
    if (on()) {
        paintStopGlyph(painter, QRectF(c.x() - 25, c.y() - 25, 50, 50));
    } else {
        paintPowerGlyph(painter, QRectF(c.x() - 25, c.y() - 26.25, 50, 52.5));
    }
}

// ---------------------------------------------------------------------------

HomeScreen::HomeScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), _context(context), _map(PixelImage::load(QStringLiteral("assets/Map.png"))) {
    setObjectName("HomeScreen");
    auto& container = _context.container();

    auto* column = columnOn(this, {}, 0);
    _banners = new QWidget;
    _banners->setObjectName("Banners");
    _bannerColumn = columnOn(_banners, {}, 0);
    column->addWidget(_banners);

    // The connection area: button, status, server and mask, its column
    // 35 % of the way below the middle of the free height.
    _areaContent = new QWidget;
    auto* areaColumn = columnOn(_areaContent, {}, 0);
    areaColumn->addStretch(135);
    _button = new ConnectionButton(VpnConnectionStatus::disconnected, [this] { pressConnection(); });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(_button);
    buttonRow->addStretch(1);
    areaColumn->addLayout(buttonRow);
    areaColumn->addSpacing(24);
    _status = new StatusText;
    areaColumn->addWidget(_status);
    areaColumn->addSpacing(6);
    auto* server = new AreaLine("ServerLine");
    server->setFocusPolicy(Qt::NoFocus);
    server->setAttribute(Qt::WA_TransparentForMouseEvents);
    _server = server;
    areaColumn->addWidget(_server);
    auto* mask = new AreaLine("MaskLine");
    mask->setCursor(Qt::PointingHandCursor);
    connect(mask, &QAbstractButton::clicked, this, [this] { _openMask(); });
    _mask = mask;
    areaColumn->addSpacing(6);
    areaColumn->addWidget(_mask);
    _connectedGap = new QWidget;
    _connectedGap->setFixedHeight(12);
    areaColumn->addWidget(_connectedGap);
    areaColumn->addSpacing(12);
    areaColumn->addStretch(65);
    auto* scroll = verticalScroll(_areaContent);
    // The scroll area fills its content by default; the map shows through.
    _areaContent->setAutoFillBackground(false);
    _area = scroll;
    column->addWidget(_area, 1);

    // The location bar and the refresh square.
    _bar = new QWidget;
    _bar->setObjectName("LocationBarRow");
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(0);
    auto* bar = new LocationBarButton([this] { _openLocations(); });
    _locationButton = bar;
    auto* refresh = new RefreshLocationButton([this] {
        startDetached(_refreshKey(), "HomeScreen refresh");
    });
    _refreshButton = refresh;
    _refreshSpinner = new CircularProgress(22, 2, Qt::white, refresh);
    _refreshSpinner->setGeometry(19, 19, 22, 22);
    _refreshSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    _refreshSpinner->hide();
    barRow->addWidget(bar, 1);
    barRow->addWidget(refresh);
    auto* barInner = new QWidget;
    barInner->setLayout(barRow);
    auto* barHolder = centredColumn(barInner, kMaxWidth);
    auto* barColumn = columnOn(_bar, {0, 10, 0, 0}, 0);
    barColumn->addWidget(barHolder);
    column->addWidget(_bar);

    _connectionWatch = container.listen(connectionProvider,
                                        [this](const VpnConnectionState* previous, const VpnConnectionState& next) {
                                            _onConnectionChanged(previous, next);
                                        });
    _keysWatch = container.listen(vpnKeysProvider, [this](const VpnKeysState*, const VpnKeysState&) { _refresh(); });
    _splitWatch = container.listen(splitTunnelingProvider,
                                   [this](const SplitTunnelingState* previous, const SplitTunnelingState& next) {
                                       if (!previous || previous->enabled != next.enabled) _refresh();
                                   });
    _splitAvailableWatch = container.listen(splitTunnelingAvailableProvider, [this](const bool*, const bool&) { _refresh(); });
    _versionWatch = container.listen(appVersionProvider, [this](const AppVersionState*, const AppVersionState&) { _refresh(); });
    _alertWatch = container.listen(keyReissueAlertProvider,
                                   [this](const std::optional<KeyReissueAlert>*, const std::optional<KeyReissueAlert>& next) {
                                       _onReissueAlert(next);
                                   });
    _refresh();
}

HomeScreen::~HomeScreen() = default;

QString HomeScreen::statusLabel() const { return static_cast<StatusText*>(_status)->label(); }
QString HomeScreen::serverLine() const { return _server->isVisible() ? static_cast<AreaLine*>(_server)->text() : QString(); }
QString HomeScreen::maskLine() const { return _mask->isVisible() ? static_cast<AreaLine*>(_mask)->text() : QString(); }

QStringList HomeScreen::bannerNames() const {
    QStringList names;
    for (int i = 0; i < _bannerColumn->count(); ++i)
        if (QWidget* holder = _bannerColumn->itemAt(i)->widget())
            for (auto* button : holder->findChildren<QAbstractButton*>()) names << button->objectName();
    return names;
}

QAbstractButton* HomeScreen::banner(const QString& name) const {
    return _banners->findChild<QAbstractButton*>(name);
}

void HomeScreen::pressConnection() {
    auto& container = _context.container();
    const VpnConnectionState state = container.read(connectionProvider);
    if (isBusyStatus(state.status())) return;
    auto& connection = container.notifier(connectionProvider);
    if (state.status() == VpnConnectionStatus::connected) {
        startDetached(connection.disconnect(), "HomeScreen disconnect");
        return;
    }
    // Always the default key, not the one shown.
    const auto key = container.read(vpnKeysProvider).defaultKey();
    if (!key) return;
    startDetached(connection.connect(*key), "HomeScreen connect");
}

void HomeScreen::_refresh() {
    auto& container = _context.container();
    const VpnConnectionState connection = container.read(connectionProvider);
    // The holder's own state, not a copy of it; the key kept shares its servers.
    const auto keysState = container.notifier(vpnKeysProvider).statePtr();
    const VpnKeysState& keys = *keysState;
    const VpnKey* shown = homeShownKey(keys, connection);
    _shownKey = shown ? std::optional<VpnKey>(*shown) : std::nullopt;
    const bool connected = connection.status() == VpnConnectionStatus::connected;

    _button->setStatus(connection.status());
    static_cast<StatusText*>(_status)->setStatus(connection.status());
    static_cast<AreaLine*>(_server)->setText(homeServerAddress(connection, _shownKey));
    static_cast<AreaLine*>(_mask)->setText(AppLocalizations::of().maskedLabel() + ": " +
                                           homeMaskText(connection, _shownKey));
    _server->setVisible(connected);
    _mask->setVisible(connected);
    _connectedGap->setVisible(!connected);

    _location = homeLocationLook(AppLocalizations::of(), connection, _shownKey);
    static_cast<LocationBarButton*>(_locationButton)->setLook(_location);

    const bool splitAvailable = container.read(splitTunnelingAvailableProvider);
    const bool splitEnabled = container.read(splitTunnelingProvider).enabled;
    const bool update = container.notifier(appVersionProvider).hasOptionalUpdate();
    const HomeBanners banners = homeBanners(splitAvailable, splitEnabled, keys, update);
    if (!_bannersBuilt || banners.splitTunneling != _shownBanners.splitTunneling ||
        banners.grace != _shownBanners.grace || banners.update != _shownBanners.update) {
        _shownBanners = banners;
        _rebuildBanners();
    }
    // The bar's bottom margin follows the window's shortest side.
    const QWidget* top = window();
    const int shortest = top ? std::min(top->width(), top->height()) : 0;
    _bar->layout()->setContentsMargins(0, 10, 0, shortest >= 600 ? 20 : 0);
}

void HomeScreen::_rebuildBanners() {
    _bannersBuilt = true;
    while (QLayoutItem* item = _bannerColumn->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const auto& t = AppLocalizations::of();
    auto add = [this](QAbstractButton* banner) {
        auto* holder = new QWidget;
        auto* layout = columnOn(holder, {16, 16, 16, 0}, 0);
        layout->addWidget(centredColumn(banner, kMaxWidth));
        _bannerColumn->addWidget(holder);
    };
    if (_shownBanners.splitTunneling)
        add(new HomeBanner("SplitTunnelingBanner", "assets/tunnel_icon.png", t.splitTunnelingTitle(),
                           t.splitTunnelingEnabledBadge(), std::nullopt, [this] {
                               startDetached(_context.navigator().push("/split-tunneling/apps"),
                                             "HomeScreen split tunnelling");
                           }));
    if (_shownBanners.grace)
        add(new HomeBanner("GraceBanner", "assets/alert.webp", t.graceBannerTitle(), std::nullopt, t.graceBannerMore(),
                           [this] {
                               const AppLinks links = _context.container().read(linksProvider);
                               startDetached(showGraceTariffDialog(this, QString::fromStdString(links.botLink),
                                                                   QString::fromStdString(links.buyLink)),
                                             "HomeScreen grace tariff");
                           }));
    if (_shownBanners.update) add(new UpdateClientButton([this] { _openUpdate(); }));
}

void HomeScreen::_onConnectionChanged(const VpnConnectionState* previous, const VpnConnectionState& next) {
    _refresh();
    const std::optional<VpnErrorCode> before = previous ? previous->errorCode() : std::nullopt;
    if (!next.errorCode() || next.errorCode() == before) return;
    const VpnErrorCode code = *next.errorCode();
    auto& connection = _context.container().notifier(connectionProvider);
    // Cleared first, so the same code can be reported again.
    connection.clearError();
    if (code == VpnErrorCode::keyReissued) {
        QPointer<HomeScreen> self(this);
        KeyReissueFeedbackOptions options;
        options.onRetry = [self] {
            if (self) self->pressConnection();
        };
        startDetached(showKeyReissueFeedback(this, _context, connection.lastPrepareFailure(), std::move(options)),
                      "HomeScreen reissue feedback");
        return;
    }
    startDetached(showAppErrorDialog(this, vpnErrorText(AppLocalizations::of(), code)), "HomeScreen error dialog");
}

void HomeScreen::_onReissueAlert(const std::optional<KeyReissueAlert>& alert) {
    if (!alert) return;
    const KeyReissueAlert shown = *alert;
    auto& container = _context.container();
    container.notifier(keyReissueAlertProvider).setState(std::nullopt);
    auto& connection = container.notifier(connectionProvider);
    if (connection.state().status() != VpnConnectionStatus::connected) return;
    if (connection.activeKeyId() != shown.keyId) return;
    startDetached(showKeyReissueFeedback(this, _context, shown.failure), "HomeScreen reissue alert");
}

void HomeScreen::_openLocations() {
    if (_context.container().read(connectionProvider).status() == VpnConnectionStatus::connected) {
        startDetached(_context.navigator().push("/locations"), "HomeScreen locations");
        return;
    }
    const auto& t = AppLocalizations::of();
    QList<PixelAlertAction> actions;
    actions << PixelAlertAction{t.ok(), std::nullopt, DialogRoute::closer(this)};
    startDetached(showPixelAlert(this, t.locations(), t.locationsWithoutConnection(), actions, true, false),
                  "HomeScreen locations notice");
}

QCoro::Task<void> HomeScreen::_refreshKey() {
    if (!_shownKey || _refreshing) co_return;
    QPointer<HomeScreen> self(this);
    _refreshing = true;
    static_cast<RefreshLocationButton*>(_refreshButton)->setBusy(true);
    _refreshSpinner->show();
    co_await refreshKeyWithFeedback(this, _context, *_shownKey);
    if (!self) co_return;
    _refreshing = false;
    static_cast<RefreshLocationButton*>(_refreshButton)->setBusy(false);
    _refreshSpinner->hide();
}

void HomeScreen::_openUpdate() {
    const auto url = _context.container().notifier(appVersionProvider).downloadUrl();
    if (!url || url->empty()) return;
    const UpdateDialogOpener open = _context.container().read(updateDialogOpenerProvider);
    startDetached(open(this, QString::fromStdString(*url)), "HomeScreen update dialog");
}

void HomeScreen::_openMask() {
    const VpnConnectionState connection = _context.container().read(connectionProvider);
    const MaskDialogOpener open = _context.container().read(maskDialogOpenerProvider);
    startDetached(open(this, homeMaskText(connection, _shownKey)), "HomeScreen mask");
}

void HomeScreen::paintEvent(QPaintEvent*) {
    if (_map.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QSizeF image = _map.size();
    QRectF target;
    if (width() > height()) {
        const QSizeF cover = image.scaled(size(), Qt::KeepAspectRatioByExpanding);
        target = QRectF((width() - cover.width()) / 2, (height() - cover.height()) / 2, cover.width(), cover.height());
    } else {
        // A box from 90 px above the top to the bottom, filled by height;
        // horizontal alignment -0.5.
        const qreal boxHeight = height() + 90;
        const qreal scaledWidth = image.width() * boxHeight / image.height();
        target = QRectF((width() - scaledWidth) * 0.25, -90, scaledWidth, boxHeight);
    }
    painter.drawImage(target, _map);
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _refresh();
}

void HomeScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        _bannersBuilt = false;
        _refresh();
    }
}

}  // namespace tovra
