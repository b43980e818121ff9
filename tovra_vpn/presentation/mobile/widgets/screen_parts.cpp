/*
 * Holds the parts that the mobile screens are built from: painted text, pictures, framed boxes,
 * layout helpers and the page base class. PaintedText breaks its text in linesFor(), and both
 * heightForWidth() and paintEvent() go through it, so the height asked for fits the lines drawn.
 * The helpers return widgets without a parent, which the caller has to place in a tree. ScreenPage
 * holds one content widget, made by the subclass's build() and replaced as a whole by rebuild().
 */
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/frame/page_stack.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/myanmar_text.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovra {

// Text without letters of a right-to-left script, such as plain digits, counts as left to right.
Qt::LayoutDirection ownDirection(const QString& text) {
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

PaintedText::PaintedText(QString text, Style style, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _style(std::move(style)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (_style.wrap) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Layouts ask heightForWidth() only when the policy carries this flag; without it wrapped
        // text would be given the height of its size hint.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

void PaintedText::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    // The new text may need another size, so the layouts are told first; update() is still needed
    // when the size stays the same.
    updateGeometry();
    update();
}

qreal PaintedText::lineStep(qsizetype lines) const {
    const QFontMetricsF metrics(_style.font);
    // A pixel size of 18 with a factor of 1.3 gives 23.4, rounded up to 24. A factor of zero or
    // less falls back to the font's own height.
    const qreal step = _style.lineHeight > 0 ? std::ceil(AppFonts::pixelSize(_style.font) * _style.lineHeight)
                                             : std::ceil(metrics.height());
    // Burmese lines stand further apart; a single line keeps its box.
    return lines > 1 ? MyanmarText::lineStep(_style.font, step, _text) : step;
}

// Gives the lines as they will be drawn at this width. Without wrapping that is one elided line;
// otherwise each paragraph is broken separately, by MyanmarText when it returns lines and by
// QTextLayout when it returns none.
QStringList PaintedText::linesFor(qreal width) const {
    const QFontMetricsF metrics(_style.font);
    QStringList lines;
    if (!_style.wrap) {
        lines << metrics.elidedText(_text, Qt::ElideRight, std::max<qreal>(0, width));
        return lines;
    }
    for (const QString& paragraph : _text.split('\n')) {
        const QStringList burmese = MyanmarText::wrapParagraph(paragraph, _style.font, std::max<qreal>(1, width));
        if (!burmese.isEmpty()) {
            lines << burmese;
            continue;
        }
        QTextLayout layout(paragraph, _style.font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // createLine() gives an invalid line once the text is used up, which ends the loop. The
        // width must be set before the line's start and length are read, as it decides where the
        // line breaks.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max<qreal>(1, width));
            // Trimming drops the space left at a break, which would otherwise push centred lines
            // off the middle.
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraph.isEmpty()) lines << QString();
    }
    if (_style.maxLines > 0 && lines.size() > _style.maxLines) {
        // Joins the last allowed line with all that follows before eliding. With two lines allowed
        // and a, b, c, d found, the result is a and then "b c d" shortened to the width, so the
        // cut is visible.
        const QString rest = QStringList(lines.mid(_style.maxLines - 1)).join(' ');
        lines = lines.mid(0, _style.maxLines - 1);
        lines << metrics.elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

QStringList PaintedText::shownLines() const { return linesFor(width()); }

// The line count also goes into lineStep(), because the step can differ between one line and
// several: three lines at a step of 24 make 72.
int PaintedText::heightForWidth(int width) const {
    const int count = _style.wrap ? static_cast<int>(linesFor(width).size()) : 1;
    return static_cast<int>(std::ceil(count * lineStep(count)));
}

QSize PaintedText::sizeHint() const {
    const QFontMetricsF metrics(_style.font);
    qreal widest = 0;
    for (const QString& line : _text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    // One pixel more than the widest paragraph, so that rounding does not elide or wrap a text
    // shown at its hinted width.
    const int w = static_cast<int>(std::ceil(widest)) + 1;
    return {w, _style.wrap ? heightForWidth(w) : static_cast<int>(lineStep())};
}

QSize PaintedText::minimumSizeHint() const {
    return {0, _style.wrap ? static_cast<int>(lineStep()) : static_cast<int>(lineStep())};
}

void PaintedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The widget's direction, not the application's: a text kept left to
    // right in a right-to-left page stays so.
    painter.setLayoutDirection(layoutDirection());
    painter.setFont(_style.font);
    painter.setPen(_style.color);
    const QStringList lines = shownLines();
    const qreal step = lineStep(lines.size());
    const qreal total = step * lines.size();
    qreal top = 0;
    // Text taller than the widget gives a negative top, so it is cut equally above and below.
    if (_style.alignment & Qt::AlignVCenter) top = (height() - total) / 2;
    if (_style.alignment & Qt::AlignBottom) top = height() - total;
    Qt::Alignment horizontal = _style.alignment & Qt::AlignHorizontal_Mask;
    // The side from the widget; the painter's direction then only orders the
    // letters of each line.
    if (_style.ownDirection) horizontal = QStyle::visualAlignment(layoutDirection(), horizontal);
    for (const QString& line : lines) {
        // Set for each line, so a Latin line and an Arabic one in the same text each keep their
        // own order. The side was fixed above; otherwise it would flip with the line.
        if (_style.ownDirection) painter.setLayoutDirection(ownDirection(line));
        painter.drawText(QRectF(0, top, width(), step), horizontal | Qt::AlignVCenter | Qt::TextSingleLine, line);
        top += step;
    }
}

PixelPicture::PixelPicture(const QString& assetPath, QSize size, QWidget* parent)
    : QWidget(parent), _assetPath(assetPath), _size(size), _image(PixelImage::load(assetPath)) {
    setFixedSize(size);
}

void PixelPicture::paintEvent(QPaintEvent*) {
    if (_image.isNull()) return;
    QPainter painter(this);
    // Scales to the largest size that fits and keeps the proportions: a 32 by 16 image in a 24 by
    // 24 widget becomes 24 by 12 and is drawn 6 px down.
    const QSizeF fitted = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    PixelImage::draw(painter, target, _image);
}

FramedBox::FramedBox(PixelFrame frame, bool tiled, QMargins padding, QWidget* parent)
    : QWidget(parent), _frame(frame), _tiled(tiled), _column(new QVBoxLayout(this)) {
    // The frame's edges are added to the padding because the frame is painted inside this widget;
    // children would cover it otherwise.
    _column->setContentsMargins(_frame.edges() + padding);
    _column->setSpacing(0);
}

void FramedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect content = paintPixelFrame(painter, rect(), _frame);
    if (_tiled) {
        const QImage tile = PixelImage::load(QStringLiteral("assets/forbuttons.png"));
        if (!tile.isNull()) {
            painter.save();
            painter.setOpacity(1.0);
            // Tiling starts at the content's top left corner. If the texture is missing, this is
            // skipped and the frame's own fill remains.
            painter.drawTiledPixmap(content, QPixmap::fromImage(tile));
            painter.restore();
        }
    }
}

// Two rings of 2 px edges. The outer one has no fill, as the inner one fills the area itself.
PixelFrame raisedCardFrame() {
    using namespace AppColors;
    PixelFrame frame;
    frame.outer = {{bevelLight, 2}, {bevelLight, 2}, {bevelDark, 2}, {bevelDark, 2}, std::nullopt};
    frame.inner = {{sunkenLight, 2}, {sunkenLight, 2}, {bevelShadow, 2}, {bevelShadow, 2}, faceGrey};
    return frame;
}

// The light and dark edges are swapped against the raised frame, which makes the strip look
// pressed in; only the outer ring is set.
PixelFrame sunkenStripFrame() {
    using namespace AppColors;
    PixelFrame frame;
    frame.outer = {{bevelDark, 2}, {bevelDark, 2}, {bevelLight, 2}, {bevelLight, 2}, faceGrey};
    return frame;
}

QScrollArea* verticalScroll(QWidget* content) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width, so texts wrap instead of running off
    // sideways, and stretches short content to the full height, which centring by stretches relies
    // on.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // setWidget() turns the content's background on; the page shows through.
    content->setAutoFillBackground(false);
    return area;
}

QVBoxLayout* columnOn(QWidget* owner, QMargins margins, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* filledPage(QRgb colour) {
    auto* page = new QWidget;
    // The fill uses the palette's Window colour, so the flag and the palette are both needed.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, AppColors::color(colour));
    page->setPalette(palette);
    return page;
}

PixelActionButton* wideButton(const QString& label, std::function<void()> onTap, int sidePadding) {
    auto* button = new PixelActionButton(label, std::move(onTap));
    button->setButtonHeight(50);
    button->setFontSize(18);
    button->setHorizontalPadding(sidePadding);
    return button;
}

QWidget* centredColumn(QWidget* child, int maxWidth) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The child fills the width up to its maximum; only what is left over
    // goes to the two equal margins. Centring by alignment would shrink it
    // to its content and clip longer translations.
    child->setMaximumWidth(maxWidth);
    child->setSizePolicy(QSizePolicy::Expanding, child->sizePolicy().verticalPolicy());
    row->addStretch(1);
    // With a limit of 480 in an 800 px holder the child gets 480 and each side 160. In a narrow
    // holder the weight of 1000 against 1 and 1 leaves almost nothing to the sides.
    row->addWidget(child, 1000);
    row->addStretch(1);
    return holder;
}

// Does not call build(): a base constructor cannot reach the subclass's override, so the subclass
// calls rebuild() once its own members are ready.
ScreenPage::ScreenPage(const ScreenContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    PageStack::keepThroughLanguageChange(this);
}

// Builds the new tree before the old one goes, so during build() a subclass's pointers into the
// old content still lead to live widgets.
void ScreenPage::rebuild() {
    QWidget* next = build();
    // Later: a handler of the old content may be what asked for this.
    if (_content) {
        // Hidden at once, because the deletion waits for the event loop and the old content would
        // stay visible until then.
        _content->hide();
        _content->deleteLater();
    }
    _content = next;
    // A build() that returns null leaves the page empty.
    if (!_content) return;
    _content->setParent(this);
    _content->setGeometry(rect());
    // Needed because a child added to a parent that is already visible stays hidden until it is
    // shown.
    _content->show();
}

void ScreenPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Texts are read from the translations while building, so a new tree is what brings the new
    // language in.
    if (event->type() == QEvent::LanguageChange) rebuild();
}

void ScreenPage::resizeEvent(QResizeEvent*) {
    // The content is in no layout, so the page has to resize it by hand.
    if (_content) _content->setGeometry(rect());
}

}  // namespace tovra
