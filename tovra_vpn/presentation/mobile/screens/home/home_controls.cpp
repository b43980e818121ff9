/*
 * Draws the VPN tab's controls by hand with QPainter and passes their clicks on to the callbacks
 * given at construction. State comes in through a constructor or a setter such as setStatus,
 * setLook or setBusy; the setter stores it and asks for a repaint, and paintEvent then works out
 * the geometry from the stored state and the widget's size. Where a layout depends on the reading
 * direction, it is computed left to right first and each rectangle is then turned over by
 * RtlMirror::place. The glyphs come from the helpers at the top, which paint into whatever box
 * they are given.
 */
#include "tovra_vpn/presentation/mobile/screens/home/home_controls.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/frame/flag_circle.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tovra {

namespace {

// These colours are written 0xAARRGGBB. The rim's 0x5E is an alpha of 94 out of 255, about 37 %,
// so the face under it shows through.
constexpr QRgb kRim = 0x5E02007F;
constexpr QRgb kBannerIconFace = 0xFF008584;
constexpr QRgb kUpdateFace = 0xFF00FF00;
constexpr QRgb kAutoMark = 0xFFE3E3E3;
// White at an alpha of 26 out of 255, about 10 %. Two such lines crossing would add up to a
// brighter spot, so the painters below keep the side borders out of the corners.
constexpr QRgb kBarBorder = 0x1AFFFFFF;

// fromRgba keeps the alpha byte. QColor's plain QRgb constructor drops it and would make the rim
// and the bar borders opaque.
QColor rgba(QRgb rgb) { return QColor::fromRgba(rgb); }

// A round highlight: white at `alpha` at the upper centre, clear at the rim.
void paintHighlight(QPainter& painter, const QRectF& disc, int alpha) {
    // The centre lies a quarter of the way down and the radius is half the width. On the 133 px
    // inner disc that is 33.25 px below the top with a reach of 66.5 px, so the light ends at
    // 99.75 px and the lowest quarter stays plain.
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
    // Cells are measured at their centres, hence the 0.5. With 20 cells the middle is 10: along
    // the middle row, cells 0, 1 and 2 lie about 9.5, 8.5 and 7.5 away and pass the limits 7.2 and
    // 9.6, while cell 3 at about 6.5 does not. The ring is therefore three cells thick there.
    const qreal c = cells / 2.0;
    const qreal d = std::hypot(x + 0.5 - c, y + 0.5 - c);
    return d >= inner && d <= outer;
}

void fillCell(QPainter& painter, const QRectF& box, int cells, int x, int y) {
    // The step comes from the width alone and serves both axes, so the box has to be square. A 50
    // px box with 20 cells gives cells of 2.5 px.
    const qreal step = box.width() / cells;
    painter.fillRect(QRectF(box.left() + x * step, box.top() + y * step, step, step), Qt::white);
}

// The power glyph: a pixel ring open at the top with a bar through the gap.
void paintPowerGlyph(QPainter& painter, const QRectF& box) {
    constexpr int cells = 20;
    // The ring takes the square at the bottom of the box. In the 50 by 52.5 box that
    // ConnectionButton passes, this leaves 2.5 px, one cell, above the ring for the bar to stand
    // out.
    const QRectF square(box.left(), box.bottom() - box.width(), box.width(), box.width());
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            // Opens the upper half over columns 6 to 13: column 6 is 3.5 from the middle and falls
            // in the gap, column 5 is 4.5 away and stays part of the ring.
            const bool gap = y < cells / 2 && std::abs(x + 0.5 - cells / 2.0) < 4;
            if (!gap && onRing(x, y, cells, 7.2, 9.6)) fillCell(painter, square, cells, x, y);
        }
    const qreal step = box.width() / cells;
    // The bar is two cells wide and ten high, 5 by 25 px in a 50 px wide box. It starts at the top
    // of the box, not of the ring's square.
    painter.fillRect(QRectF(box.center().x() - step, box.top(), step * 2, step * 10), Qt::white);
}

// The stop glyph: a pixel ring with a filled square in the middle.
void paintStopGlyph(QPainter& painter, const QRectF& box) {
    // The centre square covers cells 7 to 12 on both axes, 15 px in a 50 px box. Its farthest cell
    // centre is about 3.5 cells from the middle, well inside the ring's inner radius of 7.2, so
    // the two shapes stay apart.
    constexpr int cells = 20;
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x)
            if (onRing(x, y, cells, 7.2, 9.6) || (x >= 7 && x < 13 && y >= 7 && y < 13))
                fillCell(painter, box, cells, x, y);
}

// Two arrows chasing each other round a circle.
void paintRefreshArrows(QPainter& painter, const QRectF& box, QColor colour) {
    // Pen, brush and antialiasing all change below; save and restore hand the painter back as it
    // came, which UpdateClientButton relies on when it goes on to draw its text.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // All measures are twelfths of the box width, so the glyph scales with it. A 24 px box has a
    // unit of 2 px, a pen of 3 px and a ring 16 px across.
    const qreal s = box.width() / 12.0;
    QPen pen(colour, s * 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = box.adjusted(s * 2, s * 2, -s * 2, -s * 2);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arcs run from 30 to 160 and from 210 to 340 degrees, which leaves two gaps of 50 degrees for
    // the arrow heads.
    painter.drawArc(ring, 30 * 16, 130 * 16);
    painter.drawArc(ring, 210 * 16, 130 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QPointF c = ring.center();
    const qreal r = ring.width() / 2;
    // Draws a triangle whose base is centred on the ring at the given angle and whose point lies
    // 2.5 units further along the turned direction. Sines are negated because y grows downwards on
    // the screen.
    auto head = [&](qreal degrees, qreal turn) {
        const qreal a = degrees * M_PI / 180;
        const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        const QPointF along(std::cos(a + turn), -std::sin(a + turn));
        const QPointF across(std::cos(a), -std::sin(a));
        QPolygonF arrow;
        arrow << tip + along * s * 2.5 << tip + across * s * 2 << tip - across * s * 2;
        painter.drawPolygon(arrow);
    };
    // Both heads sit where an arc begins. A turn of minus 90 degrees makes them point clockwise,
    // into the gap: at 30 degrees the direction is (0.5, 0.87), right and down.
    head(30, -M_PI / 2);
    head(210, -M_PI / 2);
    painter.restore();
}

}  // namespace

// The inner colour starts at its final value for the given status, so a new button shows no fade.
// The animation and the spinner are children of the button and are deleted with it.
ConnectionButton::ConnectionButton(VpnConnectionStatus status, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), _status(status), _onTap(std::move(onTap)),
      _inner(rgba(status == VpnConnectionStatus::connected ? kInnerOn : kInnerOff)),
      _animation(new QVariantAnimation(this)), _spinner(new CircularProgress(48, 4, Qt::white, this)) {
    setObjectName("ConnectionButton");
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    _spinner->setGeometry((kSize - 48) / 2, (kSize - 48) / 2, 48, 48);
    _spinner->setVisible(busy());
    // The spinner covers the middle of the disc. Without this it would take the mouse events there
    // instead of the button.
    _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    _animation->setDuration(kColourMs);
    // The running colour is kept in _inner, which is both what paintEvent fills with and where the
    // next fade begins.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _inner = value.value<QColor>();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // While busy the button takes no taps at all.
        if (!busy() && _onTap) _onTap();
    });
}

// An unchanged status returns at once, so the frequent calls from HomeScreen::_refresh neither
// restart a fade nor cause a repaint.
void ConnectionButton::setStatus(VpnConnectionStatus status) {
    if (status == _status) return;
    const QColor target = rgba(status == VpnConnectionStatus::connected ? kInnerOn : kInnerOff);
    // Must be stored before the spinner and the cursor are set, because busy() reads it.
    _status = status;
    _spinner->setVisible(busy());
    setCursor(busy() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Just two colours exist, connected and everything else, so a move from disconnected to a busy
    // status starts no fade. Starting from _inner lets a change in the middle of a fade go on from
    // the colour now on screen instead of jumping.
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
    // The half pixel inset keeps the 1 px rim whole: its line is centred on 0.5 and 151.5 and so
    // covers the widget from 0 to 152 without being cut.
    const QRectF outer(0.5, 0.5, kSize - 1, kSize - 1);
    QPainterPath circle;
    circle.addEllipse(outer);
    painter.save();
    // The face and the two edge strips are plain rectangles; the clip gives them the round
    // outline. It is lifted by the restore below before the rim is drawn, or half of the rim's
    // width would be lost.
    painter.setClipPath(circle);
    painter.fillRect(outer, rgba(AppColors::accentBlue));
    QLinearGradient shade(0, 0, 0, 22);
    shade.setColorAt(0, QColor(0, 0, 0, 64));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(0, 0, kSize, 22), shade);
    // This gradient runs upwards from the bottom edge, so the light is strongest at the very
    // bottom and gone 22 px above it.
    QLinearGradient light(0, kSize, 0, kSize - 22);
    light.setColorAt(0, QColor(255, 255, 255, 36));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(QRectF(0, kSize - 22, kSize, 22), light);
    painter.restore();
    painter.setPen(QPen(rgba(kRim), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(outer);

    // (152 - 133) / 2 gives a ring of 9.5 px around the inner disc.
    const qreal offset = (kSize - kInner) / 2.0;
    const QRectF inner(offset, offset, kInner, kInner);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_inner);
    painter.drawEllipse(inner);
    paintHighlight(painter, inner, 51);

    // The glyphs are made of 2.5 px cells; without antialiasing their edges stay hard.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPointF c = inner.center();
    if (busy()) return;  // the spinner child turns there
    if (on()) {
        paintStopGlyph(painter, QRectF(c.x() - 25, c.y() - 25, 50, 50));
    } else {
        // The box is 2.5 px taller than the stop glyph's and centred on the disc, so the bar rises
        // above the ring and the ring itself sits 1.25 px below the centre.
        paintPowerGlyph(painter, QRectF(c.x() - 25, c.y() - 26.25, 50, 52.5));
    }
}

StatusText::StatusText() {
    setObjectName("StatusText");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(20);
}

void StatusText::setStatus(VpnConnectionStatus status) {
    _status = status;
    update();
}

// The word is looked up again at each call and each paint, not stored, so a new language needs no
// more than a repaint.
QString StatusText::label() const { return homeStatusLook(AppLocalizations::of(), _status).label; }

void StatusText::paintEvent(QPaintEvent*) {
    const HomeStatusLook look = homeStatusLook(AppLocalizations::of(), _status);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFont font = AppFonts::font(AppFonts::tovra, 14);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(look.label);
    // Dot, gap and word are centred as one group. With a word of 62 px in a width of 300, the
    // total is 80, the dot starts at 110 and the word at 128.
    const qreal total = 10 + 8 + textWidth;
    const qreal start = (width() - total) / 2;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QRectF dot(start, (height() - 10) / 2.0, 10, 10);
    QRectF text(start + 18, 0, textWidth + 1, height());
    if (rtl) {
        dot = RtlMirror::place(dot, QRectF(rect()), Qt::RightToLeft);
        text = RtlMirror::place(text, QRectF(rect()), Qt::RightToLeft);
    }
    painter.setPen(QPen(rgba(kRim), 1));
    painter.setBrush(rgba(look.dot));
    painter.drawEllipse(dot);
    // The light is centred on the dot's top edge with a radius of 5 px, so it fades out at the
    // middle of the 10 px dot.
    QRadialGradient light(QPointF(dot.center().x(), dot.top()), 5);
    light.setColorAt(0, QColor(255, 255, 255, 128));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(light);
    painter.drawEllipse(dot);
    paintElidedLine(painter, text, look.label, font, rgba(look.text), Qt::AlignCenter);
}

// No action is wired here. HomeScreen connects clicked for the mask line and shuts out the mouse
// for the server line.
AreaLine::AreaLine(const QString& name) {
    setObjectName(name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(14);
}

QFont AreaLine::lineFont() { return AppFonts::font(AppFonts::tovra, 12, QFont::Medium); }

void AreaLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintElidedLine(painter, QRectF(rect()).adjusted(8, 0, -8, 0), text(), lineFont(), QColor(255, 255, 255, 128),
             Qt::AlignCenter);
}

HomeBanner::HomeBanner(const QString& name, const QString& icon, const QString& title, std::optional<QString> badge,
                       std::optional<QString> trailing, std::function<void()> onTap)
    : _icon(PixelImage::load(icon)), _iconAsset(icon), _badge(std::move(badge)), _trailing(std::move(trailing)) {
    setObjectName(name);
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // From the top: frame, padding, icon, padding, the panel's shadow edge and the frame again, 62
    // px in all. The insets in paintEvent follow the same sum, leaving 62 - 4 - 26 = 32 px for the
    // icon, so the two have to change together.
    setFixedHeight(2 + 12 + 32 + 12 + 2 + 2);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

void HomeBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    const Qt::LayoutDirection dir = layoutDirection();
    // Raised frame, then the navy panel with its own shadow edge.
    painter.fillRect(all, rgba(AppColors::bevelDark));
    // Each fill covers the one before it except for a strip of 2 px, and those strips remain as
    // the edges: dark at the right and bottom of the frame, light at its left and top.
    painter.fillRect(QRect(0, 0, width() - 2, height() - 2), rgba(AppColors::bevelLight));
    const QRect panel(2, 2, width() - 4, height() - 4);
    painter.fillRect(panel, rgba(AppColors::bevelShadow));
    painter.fillRect(QRect(panel.left(), panel.top(), panel.width() - 2, panel.height() - 2),
                     rgba(AppColors::windowNavy));
    const QRectF inner = QRectF(panel).adjusted(12, 12, -12, -14);
    // x moves in from the start side and end from the end side as parts are placed, and the title
    // gets what is left between them. Both are left-to-right values; place turns each finished
    // rectangle over.
    qreal x = inner.left();
    auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(all), dir); };
    const QRectF iconBox = place(QRectF(x, inner.center().y() - 16, 32, 32));
    painter.fillRect(iconBox, rgba(kBannerIconFace));
    if (!_icon.isNull()) PixelImage::draw(painter, iconBox.adjusted(4, 4, -4, -4), _icon);
    x += 32 + 12;
    qreal end = inner.right() + 2;  // 10 px at the end side
    const QRectF chevron = place(QRectF(end - 10, inner.center().y() - 8.5, 10, 17));
    // Placing the box moves the chevron to the other side; painting through RtlMirror also turns
    // its shape, so that it points to the end side there.
    RtlMirror::paint(painter, chevron, dir,
                     [](QPainter& p, const QRectF& r) { PixelChevron::paintShape(p, r, Qt::white); });
    end -= 10 + 10;
    const QFont mono = AppFonts::font(AppFonts::robotoMono, 14);
    if (_trailing) {
        const QFont small = AppFonts::font(AppFonts::robotoMono, 11);
        // The link text is held to 72 px so that a long translation cannot push out the title.
        const qreal w = std::min<qreal>(72, QFontMetricsF(small).horizontalAdvance(*_trailing) + 1);
        ShrinkToFitText::paintText(painter, place(QRectF(end - w, inner.top(), w, inner.height())), *_trailing,
                                   small, 9, 1, Qt::white, Qt::AlignCenter, dir);
        end -= w + 6;
    }
    if (_badge) {
        // The badge takes its full text width plus 10 px of padding at each side; it is the title
        // that gives way to it.
        const qreal w = QFontMetricsF(mono).horizontalAdvance(*_badge) + 20;
        const qreal h = QFontMetricsF(mono).height() + 12;
        const QRectF box = place(QRectF(end - w, inner.center().y() - h / 2, w, h));
        painter.fillRect(box, Qt::white);
        paintElidedLine(painter, box, *_badge, mono, rgba(AppColors::windowNavy), Qt::AlignCenter);
        end -= w + 10;
    }
    // At a width of 393 without link text or badge, x is 58 and end is 361, so the title gets 303
    // px. The lower bound of 0 guards against a negative width when the other parts use up the
    // room.
    ShrinkToFitText::paintText(painter, place(QRectF(x, inner.top() - 4, std::max<qreal>(0, end - x), inner.height() + 8)),
                               text(), mono, 12, 2, Qt::white, Qt::AlignLeading | Qt::AlignVCenter, dir);
}

UpdateClientButton::UpdateClientButton(std::function<void()> onTap) {
    setObjectName("UpdateClientButton");
    // The text is fixed at construction. HomeScreen builds the button anew after a language
    // change.
    setText(AppLocalizations::of().updateVpnClient());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(50);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

void UpdateClientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pressed = isDown();
    const int w = width(), h = height();
    painter.fillRect(rect(), rgba(kUpdateFace));
    // Draws a frame 2 px thick at the given inset. The bottom and right strips come last and so
    // own the corners where the two colours meet.
    auto edges = [&](int inset, QRgb topLeft, QRgb bottomRight) {
        painter.fillRect(QRect(inset, inset, w - 2 * inset, 2), rgba(topLeft));
        painter.fillRect(QRect(inset, inset, 2, h - 2 * inset), rgba(topLeft));
        painter.fillRect(QRect(inset, h - inset - 2, w - 2 * inset, 2), rgba(bottomRight));
        painter.fillRect(QRect(w - inset - 2, inset, 2, h - 2 * inset), rgba(bottomRight));
    };
    // Dark edges at the top left make the bar look pushed in, light ones make it look raised.
    // QAbstractButton repaints itself when its down state changes, so no update is asked for here.
    if (pressed) {
        edges(0, AppColors::bevelDark, AppColors::bevelLight);
        edges(2, AppColors::bevelShadow, AppColors::sunkenLight);
    } else {
        edges(0, kUpdateFace, AppColors::bevelDark);
        edges(2, AppColors::bevelLight, AppColors::bevelShadow);
    }
    const QFont font = AppFonts::font(AppFonts::tovra, 18, QFont::Medium);
    // The text gives up 30 px to the icon and its gap and 24 px to the margins. At a width of 393
    // it can have 339 px at most, and the group then starts at 12.
    const qreal textWidth = std::min<qreal>(QFontMetricsF(font).horizontalAdvance(text()) + 1, w - 24 - 30);
    const qreal total = 20 + 10 + textWidth;
    const qreal start = (w - total) / 2;
    const Qt::LayoutDirection dir = layoutDirection();
    const QRectF icon = RtlMirror::place(QRectF(start, (h - 20) / 2.0, 20, 20), QRectF(rect()), dir);
    paintRefreshArrows(painter, icon, rgba(AppColors::inkDark));
    paintElidedLine(painter, RtlMirror::place(QRectF(start + 30, 0, textWidth, h), QRectF(rect()), dir), text(), font,
             rgba(AppColors::inkDark));
}

LocationBarButton::LocationBarButton(std::function<void()> onTap) {
    setObjectName("LocationBar");
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(60);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

void LocationBarButton::setLook(const HomeLocationLook& look) {
    _look = look;
    // paintEvent draws the title from _look; the button's own text is set as well so that text()
    // agrees with what is shown.
    setText(look.title);
    update();
}

void LocationBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Qt::LayoutDirection dir = layoutDirection();
    auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect()), dir); };
    // Border on the top, the start side and the bottom.
    painter.fillRect(QRect(0, 0, width(), 1), rgba(kBarBorder));
    painter.fillRect(QRect(0, height() - 1, width(), 1), rgba(kBarBorder));
    // The end side has no border because the refresh square next to it draws its own. The line
    // skips the first and last pixel, where the other two borders already run.
    painter.fillRect(place(QRectF(0, 1, 1, height() - 2)), rgba(kBarBorder));
    const qreal cy = height() / 2.0;
    paintFlagCircle(painter, place(QRectF(16, cy - 20, 40, 40)), _look.picture);
    qreal x = 16 + 40 + 12;
    qreal end = width() - 8;
    const QFont autoFont = AppFonts::font(AppFonts::tovra, 16);
    const QString autoText = AppLocalizations::of().homeAutoLocation();
    const qreal autoWidth = QFontMetricsF(autoFont).horizontalAdvance(autoText) + 1;
    const QFont titleFont = AppFonts::font(AppFonts::tovra, 18);
    const QFont labelFont = AppFonts::font(AppFonts::tovra, 12);
    // Room for the mark is set aside before the title is measured against it, so a long title is
    // cut and the mark stays whole.
    const qreal available = std::max<qreal>(0, end - x - (_look.autoMark ? autoWidth + 8 : 0));
    qreal content = QFontMetricsF(titleFont).horizontalAdvance(_look.title) + 1;
    if (_look.groupLabel) content = std::max(content, QFontMetricsF(labelFont).horizontalAdvance(*_look.groupLabel) + 1);
    // The column is no wider than its longer line, which keeps the mark close behind the text.
    // With a width of 333 and a mark of 50 px, 199 px are available: a title of 120 px puts the
    // mark at 196, one of 240 px is cut to 199 and puts it at 275.
    const qreal columnWidth = std::min(available, content);
    // With a group label the two lines fill the heights from 22 px above the middle to 20 px below
    // it; alone, the title is centred.
    if (_look.groupLabel) {
        paintElidedLine(painter, place(QRectF(x, cy - 22, columnWidth, 16)), *_look.groupLabel, labelFont,
                 QColor(255, 255, 255, 128));
        paintElidedLine(painter, place(QRectF(x, cy - 6, columnWidth, 26)), _look.title, titleFont, Qt::white);
    } else {
        paintElidedLine(painter, place(QRectF(x, cy - 13, columnWidth, 26)), _look.title, titleFont, Qt::white);
    }
    if (_look.autoMark)
        paintElidedLine(painter, place(QRectF(x + columnWidth + 8, cy - 12, autoWidth, 24)), autoText, autoFont,
                 rgba(kAutoMark));
}

RefreshLocationButton::RefreshLocationButton(std::function<void()> onTap) {
    setObjectName("RefreshLocationButton");
    setCursor(Qt::PointingHandCursor);
    setFixedSize(60, 60);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
}

// This changes the picture and nothing else. Clicks still arrive while busy, and
// HomeScreen::_refreshKey turns them away.
void RefreshLocationButton::setBusy(bool busy) {
    _busy = busy;
    update();
}

void RefreshLocationButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), rgba(kBarBorder));
    painter.fillRect(QRect(0, height() - 1, width(), 1), rgba(kBarBorder));
    painter.fillRect(QRect(0, 1, 1, height() - 2), rgba(kBarBorder));
    painter.fillRect(QRect(width() - 1, 1, 1, height() - 2), rgba(kBarBorder));
    // While busy the middle stays empty for the spinner that HomeScreen places over it.
    if (!_busy) paintRefreshArrows(painter, QRectF(18, 18, 24, 24), Qt::white);
}

}  // namespace tovra
