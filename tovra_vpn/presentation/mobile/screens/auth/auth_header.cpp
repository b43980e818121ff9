#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"

#include "tovra_vpn/presentation/common/header_icon_button.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/mobile/screens/keys/key_setup_header.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tovra {

namespace {

constexpr QRgb kTeal = 0xFF008080;
constexpr int kIconSize = 32;

// The picture, on a teal box unless plain.
class HeaderPicture : public PixelPicture {
public:
    HeaderPicture(const QString& asset, bool plain) : PixelPicture(asset, QSize(kIconSize, kIconSize)), _plain(plain) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!_plain) QPainter(this).fillRect(rect(), AppColors::color(kTeal));
        PixelPicture::paintEvent(event);
    }

private:
    bool _plain;
};

}  // namespace

AuthHeader::AuthHeader(const QString& title, const QString& iconAsset, bool plainIcon, std::function<void()> onClose,
                       QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    // A spacer rather than a margin, so that it follows the picture to the
    // right in right-to-left layouts.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addSpacing(3);
    row->addWidget(new HeaderPicture(iconAsset, plainIcon), 0, Qt::AlignVCenter);
    auto* label = new QLabel(title);
    label->setObjectName("headerTitle");
    label->setFont(AppFonts::windowTitle(20));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppColors::color(AppColors::white));
    label->setPalette(palette);
    row->addWidget(label, 1, Qt::AlignVCenter);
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
