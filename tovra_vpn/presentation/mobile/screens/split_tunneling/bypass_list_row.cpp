/*
 * Lays out one entry of a bypass list from a Spec: picture, text, remove button and switch in a
 * line. The row is fixed once built: taps and switch changes go out through the Spec's callbacks,
 * and a new look, such as being selected, comes from building another row. The text is the part
 * that gives way when space is short, while the button keeps its full width.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace tovra {

namespace {

// One line of plain text, cut with an ellipsis, that reports taps.
class TapText : public QWidget {
public:
    TapText(QString text, std::function<void()> onTap) : _text(std::move(text)), _onTap(std::move(onTap)) {
        // Expanding, so the text takes the width the fixed parts leave over.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        // The 40 px width is just a starting wish, since the layout stretches the text; the height
        // is the font's, rounded up, plus 4 px.
        return {40, static_cast<int>(std::ceil(QFontMetricsF(font16()).height())) + 4};
    }
    // A minimum width of 0 lets a long name shrink and be cut instead of pushing the button and
    // switch out of the row.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFont font = font16();
        painter.setFont(font);
        painter.setPen(AppColors::color(AppColors::inkDark));
        // At the row's start, but read in the name's own direction
        // ("Notepad++" keeps its "++" at its end in a mirrored row).
        const Qt::Alignment side = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading);
        // The side above is already absolute, worked out from the widget's direction, so changing
        // the painter's direction alters the reading order without moving the text to the other
        // edge.
        painter.setLayoutDirection(ownDirection(_text));
        painter.drawText(rect(), side | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(font).elidedText(_text, Qt::ElideRight, width()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing outside the text cancels the tap, as with a button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    static QFont font16() { return AppFonts::font(AppFonts::tovra, 16); }
    QString _text;
    std::function<void()> _onTap;
};

}  // namespace

BypassListRow::BypassListRow(Spec spec, QWidget* leading, int height, QMargins padding, QWidget* parent)
    : QWidget(parent), _spec(std::move(spec)) {
    if (height > 0) setFixedHeight(height);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(12);
    // The layout makes the row the parent of the picture, which is deleted with it.
    if (leading) layout->addWidget(leading, 0, Qt::AlignVCenter);
    auto* textArea = new TapText(_spec.text, _spec.onSelect);
    textArea->setObjectName("RowText");
    layout->addWidget(textArea, 1);
    if (_spec.selected) {
        auto* remove = new PixelActionButton(_spec.removeLabel, _spec.onRemove);
        remove->setObjectName("RemoveButton");
        remove->setButtonHeight(34);
        remove->setFontSize(14);
        // Comes after the height and font size, as the size hint may depend on both; the label
        // then stays whole beside a long text.
        remove->setMinimumWidth(remove->sizeHint().width());
        layout->addWidget(remove, 0, Qt::AlignVCenter);
    }
    _toggle = new W95Toggle(_spec.bypassed, _spec.onBypassChanged);
    layout->addWidget(_toggle, 0, Qt::AlignVCenter);
}

void BypassListRow::paintEvent(QPaintEvent*) {
    // An unselected row paints nothing itself, so what lies behind it shows through.
    if (!_spec.selected) return;
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kSelectedFace));
    painter.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(kSelectedLine));
    // The lines lie inside the row: at a height of 48 they are at y = 0 and y = 47.
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(kSelectedLine));
}

}  // namespace tovra
