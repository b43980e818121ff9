/*
 * Builds the dialog that explains masking and shows the current mask, and opens it as a route. The
 * dialog stacks a picture, a wrapped description, a hand-painted line with the mask, and a button
 * that closes the top route. The painted line computes its geometry afresh for each paint, left to
 * right, and the rectangles are adapted to the layout direction only when drawn. The opening
 * function hands the dialog to a DialogRoute and returns a task tied to that route's result.
 */
#include "tovra_vpn/presentation/windows/widgets/obfuscation_dialog.h"
#include "tovra_vpn/presentation/common/widgets/wrapped_label.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_sunken_box.h"
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"

#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr int kPicture = 180;
constexpr QRgb kLamp = 0xFF2FFF82;
constexpr QRgb kMaskInk = 0xFF5F9FF3;

// The image keeps its size and is centred. In a widget narrower than 180 px the offset turns
// negative, so both sides are cropped equally: at 140 px it starts at -20.
class Picture : public QWidget {
public:
    Picture() { setFixedHeight(kPicture); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PixelImage::draw(painter, QRectF((width() - kPicture) / 2.0, 0, kPicture, kPicture),
                         PixelImage::load(QStringLiteral("assets/Incognito.webp")));
    }
};

// The lamp, 10 px, the label, 8 px, the mask: one centred line whose mask
// gives up room first.
class MaskedLine : public QWidget {
public:
    MaskedLine(QString label, QString mask) : _label(std::move(label)), _mask(std::move(mask)) {
        setFixedHeight(QFontMetrics(labelFont()).height() + 2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The mask as elided for the current width, taken from the same layout the painting uses, so
    // the two cannot differ.
    QString shownMask() const { return layoutLine().mask; }
    QSize sizeHint() const override { return {200, height()}; }
    // A minimum width of zero lets a layout squeeze the line, which layoutLine() answers by
    // eliding the mask.
    QSize minimumSizeHint() const override { return {0, height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Line line = layoutLine();
        const QRectF lamp = RtlMirror::place(line.lamp, QRectF(rect()), layoutDirection());
        // The highlight sits 2 px up and left of the lamp's centre. It is derived from the
        // rectangle already placed for the direction, so the light comes from the upper left in
        // both directions.
        QRadialGradient gloss(lamp.center() - QPointF(2, 2), lamp.width() / 2);
        gloss.setColorAt(0, QColor(0xD9, 0xFF, 0xE8));
        gloss.setColorAt(1, AppColors::color(kLamp));
        painter.setBrush(gloss);
        QColor rim = AppColors::color(AppColors::windowNavy);
        rim.setAlphaF(0.37);
        painter.setPen(QPen(rim, 1));
        // The half-pixel inset keeps the 1 px outline inside the lamp's 10 px square.
        painter.drawEllipse(lamp.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(AppColors::color(AppColors::black));
        painter.setFont(labelFont());
        painter.drawText(RtlMirror::place(line.label, QRectF(rect()), layoutDirection()),
                         Qt::AlignCenter | Qt::TextSingleLine, _label);
        painter.setPen(AppColors::color(kMaskInk));
        painter.setFont(maskFont());
        painter.drawText(RtlMirror::place(line.maskRect, QRectF(rect()), layoutDirection()),
                         Qt::AlignCenter | Qt::TextSingleLine, line.mask);
    }

private:
    struct Line {
        QRectF lamp, label, maskRect;
        QString mask;
    };
    static QFont labelFont() { return AppFonts::font(AppFonts::robotoMono, 14); }
    static QFont maskFont() { return AppFonts::font(AppFonts::robotoMono, 14, QFont::DemiBold); }

    // With a width of 300 and a label of 90, the fixed part is 10 + 10 + 90 + 8 = 118 and the mask
    // may take 182. A mask of 60 gives start = (300 - 118 - 60) / 2 = 61, so the lamp is at 61,
    // the label at 81 and the mask at 179.
    Line layoutLine() const {
        const QFontMetricsF labels(labelFont()), masks(maskFont());
        const qreal labelWidth = labels.horizontalAdvance(_label);
        const qreal fixed = 10 + 10 + labelWidth + 8;
        // When the lamp and label alone exceed the width, the mask's room is zero, not negative.
        const qreal maskRoom = std::max<qreal>(0, width() - fixed);
        Line line;
        line.mask = masks.elidedText(_mask, Qt::ElideRight, maskRoom);
        const qreal maskWidth = std::min(maskRoom, masks.horizontalAdvance(line.mask));
        const qreal start = (width() - fixed - maskWidth) / 2;
        line.lamp = QRectF(start, (height() - 10) / 2.0, 10, 10);
        // The extra pixel, here and for the mask, leaves room for a fractional text advance that
        // drawText() might otherwise clip.
        line.label = QRectF(start + 20, 0, labelWidth + 1, height());
        line.maskRect = QRectF(start + fixed, 0, maskWidth + 1, height());
        return line;
    }

    QString _label;
    QString _mask;
};

}  // namespace

ObfuscationDialog::ObfuscationDialog(const QString& mask, QWidget* parent) : QWidget(parent), _mask(mask) {
    const auto& texts = AppLocalizations::of();
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* window = new PixelWindow(QStringLiteral("masking.exe"), 20);
    frame->addWidget(window);

    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(20, 16, 20, 20);
    inner->setSpacing(16);
    inner->addWidget(new Picture);
    auto* description = new WrappedLabel(texts.obfuscationDescription());
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignCenter);
    description->setFont(AppFonts::dialogBody());
    QPalette palette = description->palette();
    // The text colour is set on the label's own palette, so it does not follow the system theme.
    palette.setColor(QPalette::WindowText, AppColors::color(AppColors::black));
    description->setPalette(palette);
    inner->addWidget(description);

    auto* line = new MaskedLine(texts.maskedLabel(), mask);
    PixelSunkenBox::Options options;
    options.padding = QMargins(16, 14, 16, 14);
    options.expandWidth = true;
    inner->addWidget(new PixelSunkenBox(line, AppColors::white, options));

    // The handler asks DialogRoute to close the top route for this widget; the dialog does not
    // delete itself.
    auto* ok = new PixelActionButton(texts.okAction(), [this] { DialogRoute::closeTop(this); });
    ok->setButtonHeight(50);
    ok->setFontSize(18);
    ok->setObjectName("OkButton");
    inner->addWidget(ok);
    window->addChild(body);
}

// The description wraps, so the height depends on the width; the question is passed to the layout,
// which adds up the rows for that width.
int ObfuscationDialog::heightForWidth(int width) const { return layout()->heightForWidth(width); }

// Not a coroutine itself: the dialog and its route are created during the call, before the
// returned task is awaited.
QCoro::Task<void> showObfuscationDialog(QWidget* context, const QString& mask) {
    auto* dialog = new ObfuscationDialog(mask);
    auto* route = new DialogRoute(context, dialog, DialogRoute::Barrier::belowHeader, true);
    // Keeps 16 px at the sides and 60 px above and below, and limits the width to 540 px.
    route->setContentMargins(QMargins(16, 60, 16, 60), 540);
    return discardValue(awaitDialog(route->result()));
}

}  // namespace tovra
