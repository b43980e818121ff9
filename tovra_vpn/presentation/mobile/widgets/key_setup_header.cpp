/*
 * Builds the key screens' title bar from a picture tile, a title and a close button, and draws the
 * close mark from a character grid. The cross goes from PixelCrossIcon through paintCross() to
 * paintPixelGrid(), which scales any such grid to the rect it is given, so the mark can be painted
 * at other sizes and colours.
 */
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"

#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cstring>

namespace tovra {

namespace {

// The cross, row by row: two pixels wide strokes meeting in the middle.
constexpr const char* kCross[] = {
    "XX...XX",
    ".XX.XX.",
    "..XXX..",
    "..XXX..",
    ".XX.XX.",
    "XX...XX",
};

// Fills its own 32 px square; the 4 px margins leave exactly 24 px for the picture.
class Tile : public QWidget {
public:
    Tile() {
        setFixedSize(32, 32);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(new PixelPicture("assets/key_setup.png", QSize(24, 24)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), AppColors::color(KeySetupHeader::kTileTeal));
    }
};

}  // namespace

PixelCrossIcon::PixelCrossIcon(QWidget* parent) : QWidget(parent) { setFixedSize(kWidth, kHeight); }

// Cell size comes from the rect: the 7 by 6 cross in 14 by 12 px gets cells of 2 by 2. The first
// row sets the column count, so longer rows are cut there and shorter ones stop at their
// terminator.
void paintPixelGrid(QPainter& painter, const QRectF& rect, const char* const rows[], int rowCount, QColor color) {
    // Has to come first, as rows[0] is read and rowCount is a divisor below.
    if (rowCount <= 0) return;
    const int columns = static_cast<int>(std::strlen(rows[0]));
    const qreal cellW = rect.width() / columns;
    const qreal cellH = rect.height() / rowCount;
    for (int row = 0; row < rowCount; ++row)
        for (int column = 0; column < columns && rows[row][column]; ++column)
            if (rows[row][column] == 'X')
                painter.fillRect(QRectF(rect.left() + column * cellW, rect.top() + row * cellH, cellW, cellH), color);
}

void PixelCrossIcon::paintCross(QPainter& painter, const QRectF& rect, QColor color) {
    // The count must match the number of rows in kCross; a larger one would read past the array.
    paintPixelGrid(painter, rect, kCross, 6, color);
}

void PixelCrossIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCross(painter, rect(), AppColors::color(AppColors::white));
}

// The button is created without a parent; adding it to the row below hands it to this widget,
// which then deletes it.
KeySetupHeader::KeySetupHeader(const QString& title, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _close(new HeaderIconButton(new PixelCrossIcon, std::move(onClose), true)) {
    setObjectName("KeySetupHeader");
    setFixedHeight(kHeight);
    _close->setObjectName("closeButton");
    auto* row = new QHBoxLayout(this);
    // A spacer rather than a margin: layouts do not mirror their margins.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(15);
    row->addWidget(new Tile, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    auto* text = new PaintedText(title, {AppFonts::windowTitle(20), AppColors::color(AppColors::white),
                                         Qt::AlignLeading | Qt::AlignVCenter, false, 1});
    text->setObjectName("title");
    // The stretch gives the title the spare width, which pushes the button to the far end; a title
    // that is too long is elided.
    row->addWidget(text, 1);
    row->addWidget(_close, 0, Qt::AlignVCenter);
}

void KeySetupHeader::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), AppColors::color(AppColors::windowNavy));
}

}  // namespace tovra
