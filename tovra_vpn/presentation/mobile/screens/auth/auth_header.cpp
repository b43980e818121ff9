#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"

#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tovra {

namespace {

constexpr int kIconSize = 32;
constexpr int kTileInset = 4;

// The picture on the key-setup bar's teal tile, inset as there; a plain
// picture fills the tile's place.
class HeaderPicture : public QWidget {
public:
    HeaderPicture(const QString& asset, bool plain) : _plain(plain) {
        setFixedSize(kIconSize, kIconSize);
        auto* layout = new QHBoxLayout(this);
        const int inset = plain ? 0 : kTileInset;
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->addWidget(new PixelPicture(asset, QSize(kIconSize - 2 * inset, kIconSize - 2 * inset)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!_plain) QPainter(this).fillRect(rect(), AppColors::color(KeySetupHeader::kTileTeal));
    }

private:
    bool _plain;
};

}  // namespace

// Laid out as the key-setup bar: 15 px, the picture, 10 px, the title at the
// reading start, the cross at the end.
AuthHeader::AuthHeader(const QString& title, const QString& iconAsset, bool plainIcon, std::function<void()> onClose,
                       QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    // A spacer rather than a margin: layouts do not mirror their margins.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(15);
    row->addWidget(new HeaderPicture(iconAsset, plainIcon), 0, Qt::AlignVCenter);
    row->addSpacing(10);
    auto* text = new PaintedText(title, {AppFonts::windowTitle(20), AppColors::color(AppColors::white),
                                         Qt::AlignLeading | Qt::AlignVCenter, false, 1});
    text->setObjectName("headerTitle");
    row->addWidget(text, 1);
    if (onClose) {
        _close = new HeaderIconButton(new PixelCrossIcon, std::move(onClose), true);
        _close->setObjectName("close");
        row->addWidget(_close, 0, Qt::AlignVCenter);
    } else {
        row->addSpacing(15);
    }
}

void AuthHeader::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppColors::color(AppColors::windowNavy)); }

}  // namespace tovra
