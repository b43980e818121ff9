/*
 * Shows a slot bar above a scrolling list of device cards. build() assembles the page from
 * constants: deviceCard() turns each kDevices entry into a framed card, with a CardHeader on top
 * and an identifier row and a button below, while SlotProgress paints the bar from the two numbers
 * it is given. No provider is read and no signal is connected here, so nothing on the page reacts
 * to outside state. Widgets are made without a parent and rely on being placed in a layout or
 * frame to get an owner.
 */
#include "tovra_vpn/presentation/mobile/screens/my_devices/my_devices_screen.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tovra {

namespace {

constexpr QRgb kFill = 0xFF00C100;
constexpr QRgb kTeal = 0xFF008584;
constexpr QRgb kOnline = 0xFF2FFF82;

// The strings are held as UTF-8 bytes, so deviceCard() must decode them with fromUtf8 for the
// emoji to survive.
struct Device {
    const char* emoji;
    const char* name;
    const char* identifier;
};
// Cards appear in this order. The bar's count is passed separately in build(), so adding or
// removing an entry means changing the 3 there as well.
constexpr Device kDevices[] = {
    {"📱", "iPhone tovra", "3A:7F:2C:91:B4:0E"},
    {"💻", "MacOS tovra", "A4:11:3D:9E:70:5B"},
    {"📺", "TV tovra", "6E:C2:84:0A:19:F7"},
};

class Square : public QWidget {
public:
    Square(QRgb color, int side, QString emoji = {}) : _color(color), _emoji(std::move(emoji)) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppColors::color(_color));
        // Without an emoji the square stays a plain block of colour, as the 10-pixel marker beside
        // the identifier does.
        if (_emoji.isEmpty()) return;
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter, _emoji);
    }

private:
    QRgb _color;
    QString _emoji;
};

class CardHeader : public QWidget {
public:
    CardHeader(const QString& emoji, const QString& name) {
        // With no vertical margins, a height of 36 leaves 7 pixels above and below the fixed
        // 22-pixel square.
        setFixedHeight(36);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 10, 0);
        row->setSpacing(10);
        row->addWidget(new Square(kTeal, 22, emoji));
        row->addWidget(new PaintedText(name, {AppFonts::font(AppFonts::tovra, 18, QFont::Normal, 1),
                                              AppColors::color(AppColors::white), Qt::AlignLeading | Qt::AlignVCenter,
                                              false, 1}),
                       1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::color(AppColors::windowNavy)); }
};

QWidget* deviceCard(const Device& device, const QString& unlink) {
    auto* card = new FramedBox(raisedCardFrame(), false, QMargins());
    card->setObjectName("DeviceCard");
    card->column()->addWidget(new CardHeader(QString::fromUtf8(device.emoji), QString::fromUtf8(device.name)));
    auto* body = new QWidget;
    auto* column = columnOn(body, QMargins(14, 12, 14, 14), 12);
    // This layout belongs to no widget yet; what is put into it gets its parent when addLayout()
    // joins it to the body's column.
    auto* idRow = new QHBoxLayout;
    idRow->setSpacing(8);
    idRow->addWidget(new Square(kOnline, 10));
    idRow->addWidget(new PaintedText(QString::fromUtf8(device.identifier),
                                     {AppFonts::font(AppFonts::tovra, 16, QFont::Normal, 1),
                                      AppColors::color(AppColors::windowNavy), Qt::AlignLeading | Qt::AlignVCenter, false, 1}),
                     1);
    column->addLayout(idRow);
    // No action: the button always shows disabled.
    auto* button = wideButton(unlink);
    column->addWidget(button);
    card->column()->addWidget(body);
    return card;
}

}  // namespace

SlotProgress::SlotProgress(int used, int total, QWidget* parent) : QWidget(parent), _used(used), _total(total) {
    setFixedHeight(37);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A total of zero or less gives 0 instead of dividing by zero. The cast keeps the quotient
// fractional: 3 of 10 gives 0.3, where integer division would give 0. 12 of 10 is held at 1.
double SlotProgress::fraction() const {
    return _total > 0 ? std::clamp(static_cast<double>(_used) / _total, 0.0, 1.0) : 0.0;
}

// The numbers are not clamped as the fill is: 12 of 10 reads "12/10" over a full bar.
QString SlotProgress::label() const { return QString::number(_used) + "/" + QString::number(_total); }

// Splits the unfilled width equally between both sides. At a width of 540 with 3 of 10, the fill
// is 162 wide and starts at 189.
QRectF SlotProgress::fillRect() const {
    const qreal fill = width() * fraction();
    return QRectF((width() - fill) / 2, 0, fill, height());
}

void SlotProgress::paintEvent(QPaintEvent*) {
    using namespace AppColors;
    QPainter painter(this);
    // Order matters: the frame goes over the fill so that a full bar keeps its bevelled edges, and
    // the label comes last to stay readable.
    painter.fillRect(rect(), color(black));
    painter.fillRect(fillRect(), color(kFill));
    PixelFrame frame;
    frame.outer = {{bevelDark, 2}, {bevelDark, 2}, {bevelLight, 2}, {bevelLight, 2}, std::nullopt};
    frame.inner = {{bevelShadow, 2}, {bevelShadow, 2}, {0, 0}, {0, 0}, std::nullopt};
    paintPixelFrame(painter, rect(), frame);
    painter.setFont(AppFonts::font(AppFonts::tovra, 20, QFont::Normal, 1));
    painter.setPen(color(white));
    painter.drawText(rect(), Qt::AlignCenter, label());
}

MyDevicesScreen::MyDevicesScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("MyDevicesScreen");
    // Called from this constructor because virtual calls made here reach this class's build();
    // during the base constructor they would not.
    rebuild();
}

QWidget* MyDevicesScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* frame = new PageFrame(t.myDevicesTitle(), "assets/phone.png", 28);
    auto* page = new QWidget;
    auto* layout = columnOn(page, {}, 0);
    auto* bar = new QWidget;
    auto* barLayout = new QVBoxLayout(bar);
    barLayout->setContentsMargins(15, 15, 15, 0);
    barLayout->addWidget(centredColumn(new SlotProgress(3, 10), PageFrame::kBodyMaxWidth));
    // The bar joins the page outside the scroll area, so it stays in place while the cards move.
    layout->addWidget(bar);
    auto* cards = new QWidget;
    auto* column = columnOn(cards, {}, 15);
    for (const Device& device : kDevices) column->addWidget(deviceCard(device, t.unlinkAction()));
    // Takes up spare height, so a few cards stay at the top instead of spreading over a tall
    // viewport.
    column->addStretch(1);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(15, 15, 15, 30);
    contentLayout->addWidget(centredColumn(cards, PageFrame::kBodyMaxWidth));
    layout->addWidget(verticalScroll(content), 1);
    frame->setBody(page, 0);
    return frame;
}

}  // namespace tovra
