/*
 * Draws a framed card with a title bar over a caller's widget. The frame is painted by the card
 * itself, while the title bar and the body are children in a column. The column's margins equal
 * the frame's edges, so the children never cover it; both places must use the same PixelFrame.
 */
#include "tovra_vpn/presentation/windows/widgets/pixel_card.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr int kTitleSide = 12;

class CardTitleBar : public QWidget {
public:
    CardTitleBar(QString title, QWidget* parent) : QWidget(parent), _title(std::move(title)) {
        setFixedHeight(PixelCard::kTitleBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppColors::color(AppColors::windowNavy));
        const QFont font = AppFonts::windowTitle(18);
        painter.setFont(font);
        painter.setPen(AppColors::color(AppColors::white));
        const QRect room = rect().adjusted(kTitleSide, 0, -kTitleSide, 0);
        // The title is elided against the width inside both 12 px sides, so a long one ends in an
        // ellipsis before the bar's edge.
        const QString shown = QFontMetrics(font).elidedText(_title, Qt::ElideRight, room.width());
        // The reading start is the right edge in a right-to-left layout.
        const Qt::Alignment start = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        painter.drawText(room, start | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString _title;
};

}  // namespace

PixelCard::PixelCard(const QString& title, QWidget* body, QWidget* parent)
    : QWidget(parent), _title(title), _titleBar(new CardTitleBar(title, this)), _body(body) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PixelFrame::raisedWindow().edges());
    column->setSpacing(0);
    column->addWidget(_titleBar);
    // An extra widget carries the body's spacing, so the title bar still reaches the frame on both
    // sides.
    auto* room = new QWidget(this);
    auto* inner = new QVBoxLayout(room);
    inner->setContentsMargins(20, 20, 20, 16);
    inner->setSpacing(0);
    inner->addWidget(body);
    column->addWidget(room);
    // The vertical Minimum policy treats the size hint as the least height: a layout may stretch
    // the card but not squeeze it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void PixelCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::raisedWindow());
}

}  // namespace tovra
