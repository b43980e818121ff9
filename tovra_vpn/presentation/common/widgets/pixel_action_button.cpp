#include "presentation/common/widgets/pixel_action_button.h"

#include "presentation/common/styles/app_colors.h"
#include "presentation/common/styles/app_fonts.h"
#include "presentation/common/styles/dashed_border.h"
#include "presentation/common/styles/pixel_chevron.h"
#include "presentation/common/styles/pixel_frame.h"
#include "presentation/common/styles/pixel_image.h"
#include "presentation/common/widgets/shrink_to_fit_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QVariantAnimation>

namespace tovra {

namespace {
constexpr int kContentInset = 4;
constexpr int kSpinnerSize = 22;
constexpr int kLeadingGap = 10;
constexpr int kTrailingGap = 8;
}  // namespace

PixelActionButton::PixelActionButton(const QString& label, Action onTap, QWidget* parent)
    : QAbstractButton(parent), onTap_(std::move(onTap)) {
    setText(label);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (isActive()) onTap_();
    });
    refreshEnabled();
}

void PixelActionButton::refreshEnabled() {
    setEnabled(isActive());
    if (!isActive()) setDown(false);
    update();
}

void PixelActionButton::setOnTap(Action onTap) {
    onTap_ = std::move(onTap);
    refreshEnabled();
}

void PixelActionButton::setButtonHeight(int height) {
    height_ = height;
    updateGeometry();
}

void PixelActionButton::setShrinkLabel(bool shrink) {
    shrinkLabel_ = shrink;
    update();
}

void PixelActionButton::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void PixelActionButton::setBusy(bool busy) {
    busy_ = busy;
    if (busy && !spinner_) {
        spinner_ = new QVariantAnimation(this);
        spinner_->setStartValue(0.0);
        spinner_->setEndValue(360.0);
        spinner_->setDuration(1000);
        spinner_->setLoopCount(-1);
        connect(spinner_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    if (spinner_) busy ? spinner_->start() : spinner_->stop();
    refreshEnabled();
}

void PixelActionButton::setFontSize(qreal size) {
    fontSize_ = size;
    update();
}

void PixelActionButton::setHorizontalPadding(int padding) {
    horizontalPadding_ = padding;
    update();
}

void PixelActionButton::setLeading(const QImage& image, QSize size) {
    leading_ = image;
    leadingSize_ = size;
    update();
}

void PixelActionButton::setTrailing(Trailing trailing) {
    trailing_ = std::move(trailing);
    update();
}

PixelActionButton::Trailing PixelActionButton::chevron() {
    return {QSizeF(PixelChevron::kWidth, PixelChevron::kHeight),
            [](QPainter& p, const QRectF& r) { PixelChevron::paintShape(p, r); }};
}

QRect PixelActionButton::contentRect() const {
    const PixelFrame frame = isPressedLook() ? PixelFrame::pressed() : PixelFrame::raised();
    return rect().marginsRemoved(frame.edges()).adjusted(kContentInset, kContentInset, -kContentInset, -kContentInset);
}

QRectF PixelActionButton::captionRect() const {
    QRectF area = QRectF(contentRect()).adjusted(horizontalPadding_, 0, -horizontalPadding_, 0);
    const bool row = !leading_.isNull() || trailing_.paint;
    if (!row) return area;
    qreal start = area.left(), end = area.right();
    if (!leading_.isNull()) start += leadingSize_.width() + kLeadingGap;
    if (trailing_.paint) end -= trailing_.size.width() + kTrailingGap;
    const QRectF caption(start, area.top(), std::max<qreal>(0, end - start), area.height());
    return RtlMirror::place(caption, QRectF(rect()), layoutDirection());
}

qreal PixelActionButton::captionSize() const {
    if (!shrinkLabel_) return fontSize_;
    return ShrinkToFitText::fittingSize(text(), AppFonts::buttonLabel(fontSize_), fontSize_ - 3,
                                        captionRect().width());
}

QSize PixelActionButton::sizeHint() const {
    const int caption = static_cast<int>(ShrinkToFitText::textWidth(text(), AppFonts::buttonLabel(fontSize_)));
    const QMargins edges = PixelFrame::raised().edges();
    return {caption + 2 * horizontalPadding_ + 2 * kContentInset + edges.left() + edges.right(), height_};
}

QSize PixelActionButton::minimumSizeHint() const { return {0, height_}; }

bool PixelActionButton::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::HoverEnter:
            hovered_ = true;
            update();
            break;
        case QEvent::HoverLeave:
            hovered_ = false;
            update();
            break;
        default:
            break;
    }
    return QAbstractButton::event(event);
}

void PixelActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), isPressedLook() ? PixelFrame::pressed() : PixelFrame::raised());
    const QRect content = contentRect();
    if (isActive() && hovered_) DashedBorderPainter().paint(painter, content);

    if (busy_) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(AppColors::color(AppColors::windowNavy), 2);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        const QRectF ring(content.center().x() - kSpinnerSize / 2.0 + 1 + 0.5,
                          content.center().y() - kSpinnerSize / 2.0 + 1 + 0.5, kSpinnerSize - 2, kSpinnerSize - 2);
        const qreal angle = spinner_ ? spinner_->currentValue().toReal() : 0;
        painter.drawArc(ring, int(-angle * 16), 270 * 16);
        return;
    }

    const QColor ink = AppColors::color(isActive() ? AppColors::inkDark : AppColors::bevelShadow);
    const QFont style = AppFonts::buttonLabel(fontSize_);
    const QRectF caption = captionRect();
    const bool row = !leading_.isNull() || trailing_.paint;
    const Qt::Alignment align = row ? (Qt::AlignLeading | Qt::AlignVCenter) : Qt::AlignCenter;
    ShrinkToFitText::paintText(painter, caption, text(), style, shrinkLabel_ ? fontSize_ - 3 : fontSize_, 1, ink,
                               align, layoutDirection());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF area = QRectF(content).adjusted(horizontalPadding_, 0, -horizontalPadding_, 0);
    if (!leading_.isNull()) {
        const qreal x = rtl ? area.right() - leadingSize_.width() : area.left();
        PixelImage::draw(painter,
                         QRectF(x, area.center().y() - leadingSize_.height() / 2.0, leadingSize_.width(),
                                leadingSize_.height()),
                         leading_);
    }
    if (trailing_.paint) {
        const qreal x = rtl ? area.left() : area.right() - trailing_.size.width();
        const QRectF icon(QPointF(x, area.center().y() - trailing_.size.height() / 2), trailing_.size);
        RtlMirror::paint(painter, icon, layoutDirection(), trailing_.paint);
    }
}

}  // namespace tovra
