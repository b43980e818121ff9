/*
 * Builds a framed window from a painted title bar and a vertical column of children. The bar is
 * the column's first widget, and addChild() appends below it. Painting the bar and the queries for
 * the shown title and the icon's place share one calculation, layoutBar(), so the answers match
 * what is drawn. That calculation runs afresh on each call and follows the bar's current width,
 * with nothing cached.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tovra {

namespace {

constexpr int kSideMargin = 12;
constexpr int kTitleIcon = 24;
constexpr int kTitleIconGap = 10;

// The navy title bar: icon and title centred as a group; the title gives up
// width before the icon does.
class WindowHeader : public QWidget {
public:
    WindowHeader(QString title, qreal fontSize, QString iconAsset, QWidget* parent)
        : QWidget(parent), _title(std::move(title)), _font(AppFonts::windowTitle(fontSize)),
          _iconAsset(std::move(iconAsset)) {
        setFixedHeight(PixelWindow::kTitleBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    struct Layout {
        QRectF icon;
        QRectF title;
        QString shown;
    };

    // Icon, gap and title are centred as one group. In a 224 px bar room is 200 and iconPart 34; a
    // title 100 px wide gives start = 12 + (200 - 34 - 100) / 2 = 45, so the title begins at 79
    // and 45 px stay free on both sides.
    Layout layoutBar() const {
        const QFontMetricsF metrics(_font);
        const qreal room = std::max<qreal>(0, width() - 2 * kSideMargin);
        const qreal iconPart = _iconAsset.isEmpty() ? 0 : kTitleIcon + kTitleIconGap;
        // The icon's share comes off first, so a narrow bar shortens the title while the icon
        // keeps its size. The clamp to 0 covers bars too narrow for the icon alone.
        const qreal titleRoom = std::max<qreal>(0, room - iconPart);
        const QString shown = metrics.elidedText(_title, Qt::ElideRight, titleRoom);
        const qreal titleWidth = std::min(metrics.horizontalAdvance(shown), titleRoom);
        const qreal start = kSideMargin + (room - iconPart - titleWidth) / 2;
        Layout layout{QRectF(start, (height() - kTitleIcon) / 2.0, _iconAsset.isEmpty() ? 0 : kTitleIcon, kTitleIcon),
                      QRectF(start + iconPart, 0, titleWidth + 1, height()), shown};
        // Positions are worked out left to right first and then placed for the layout direction,
        // so the arithmetic above needs no right-to-left case.
        layout.icon = RtlMirror::place(layout.icon, QRectF(rect()), layoutDirection());
        layout.title = RtlMirror::place(layout.title, QRectF(rect()), layoutDirection());
        return layout;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppColors::color(AppColors::windowNavy));
        const Layout layout = layoutBar();
        if (!_iconAsset.isEmpty()) PixelImage::draw(painter, layout.icon, PixelImage::load(_iconAsset));
        painter.setFont(_font);
        painter.setPen(AppColors::color(AppColors::white));
        painter.drawText(layout.title, Qt::AlignCenter | Qt::TextSingleLine, layout.shown);
    }

private:
    QString _title;
    QFont _font;
    QString _iconAsset;
};

}  // namespace

PixelWindow::PixelWindow(const QString& title, qreal titleFontSize, QString iconAsset, QWidget* parent)
    : QWidget(parent), _header(new WindowHeader(title, titleFontSize, std::move(iconAsset), this)),
      _column(new QVBoxLayout(this)) {
    // The margins equal the frame's edges, which keeps the title bar and the children from
    // covering the frame painted in paintEvent().
    _column->setContentsMargins(PixelFrame::raisedWindow().edges());
    _column->setSpacing(0);
    _column->addWidget(_header);
}

void PixelWindow::addChild(QWidget* child, int stretch) { _column->addWidget(child, stretch); }

// The cast holds because the constructor is where _header is set, and it makes a WindowHeader.
// Keep the two in step.
QString PixelWindow::shownTitle() const { return static_cast<WindowHeader*>(_header)->layoutBar().shown; }

// layoutBar() answers in the bar's coordinates; adding the bar's position turns them into the
// window's.
QRectF PixelWindow::titleIconRect() const {
    return static_cast<WindowHeader*>(_header)->layoutBar().icon.translated(_header->pos());
}

void PixelWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::raisedWindow());
}

}  // namespace tovra
