/*
 * Builds the chooser page: a header with a cross, and a scrolling body with one button for each
 * way of getting keys. A press on a button pushes its location on the navigator, so that a pop
 * there can come back here. The cross pops the chooser itself, and each show event asks the
 * navigator again whether the cross is to be seen.
 */
#include "tovra_vpn/presentation/mobile/screens/auth/auth_screen.h"
#include "tovra_vpn/presentation/common/widgets/wrapped_label.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

// Without a scroll bar, a 600 px wide window leaves 568 px between the side margins of 16, so the
// body is held at 540; a 360 px one gives it 328.
constexpr int kBodyMaxWidth = 540;
constexpr int kFloppySize = 70;

QLabel* inkText(const QString& text, qreal size) {
    auto* label = new WrappedLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(AppFonts::font(AppFonts::tovra, size, QFont::Medium));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppColors::color(AppColors::inkDark));
    label->setPalette(palette);
    return label;
}

class GreyPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::color(AppColors::faceGrey)); }
};

}  // namespace

AuthScreen::AuthScreen(const ScreenContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName("AuthScreen");
    const AppLocalizations& l = AppLocalizations::of();
    auto* page = new GreyPage;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Navigator& navigator = _context.navigator();
    // The callback refers to the navigator and not to the screen, so the navigator has to outlive
    // the header. The canPop() test keeps a press from popping the only page.
    _header = new AuthHeader(QStringLiteral("key-add.exe"), QStringLiteral("assets/keys.webp"), true, [&navigator] {
        if (navigator.canPop()) navigator.pop();
    });
    column->addWidget(_header);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* centred = new QHBoxLayout(content);
    centred->setContentsMargins(16, 0, 16, 0);
    auto* body = new QWidget;
    body->setObjectName("body");
    body->setMaximumWidth(kBodyMaxWidth);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    // The stretches 3, 4 and 1 split the free height: of 160 spare pixels 60 go over the picture,
    // 80 between the heading and the buttons and 20 under the last button. With no height to spare
    // they collapse and the body scrolls.
    rows->addStretch(3);
    rows->addWidget(new PixelPicture(QStringLiteral("assets/fdd.webp"), QSize(kFloppySize, kFloppySize)), 0, Qt::AlignHCenter);
    rows->addWidget(inkText(l.chooseHow(), 20));
    rows->addStretch(4);
    rows->addWidget(_wayButton("telegram", l.authImportFromTelegram(), QStringLiteral("/auth/telegram")));
    rows->addWidget(_wayButton("email", l.authImportFromEmail(), QStringLiteral("/auth/email")));
    rows->addWidget(_wayButton("qr", l.authScanQrCamera(), QStringLiteral("/keys/qr-add")));
    rows->addWidget(inkText(l.authOr(), 18));
    rows->addWidget(_wayButton("manual", l.authEnterKeyManually(), QStringLiteral("/keys/add")));
    rows->addStretch(1);
    centred->addWidget(body);
    scroll->setWidget(content);
    // setWidget() turns the content's background on, and it is filled with the palette's Window
    // colour; the page's grey is set there so that no other colour covers GreyPage.
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Window, AppColors::color(AppColors::faceGrey));
    scroll->setPalette(clear);
    content->setPalette(clear);
    column->addWidget(scroll, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

// closeButton() is not null here because the constructor gives the header a callback; AuthHeader
// makes no cross without one.
void AuthScreen::showEvent(QShowEvent*) {
    // The chooser is the first page after start-up: it can be closed only
    // when it was pushed over another one.
    _header->closeButton()->setVisible(_context.navigator().canPop());
}

// The lambda keeps its own copy of `location`, since the parameter is only a reference and the
// press comes much later.
PixelActionButton* AuthScreen::_wayButton(const QString& name, const QString& label, const QString& location) {
    auto* button = new PixelActionButton(label, [this, location] {
        startDetached(_context.navigator().push(location), "sign-in way");
    });
    button->setObjectName(name);
    button->setButtonHeight(50);
    button->setFontSize(18);
    return button;
}

}  // namespace tovra
