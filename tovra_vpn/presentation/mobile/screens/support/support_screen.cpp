/*
 * Shows the support window with two link buttons, and keeps them from being tapped twice in a row.
 * The links come from `linksProvider`; a change there rebuilds the page. A tap runs `open()`,
 * which sets `_busy`, launches the link and clears the flag after a pause, with `setBusy()`
 * passing the flag on to both buttons.
 */
#include "tovra_vpn/presentation/mobile/screens/support/support_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/providers/links_provider.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

PixelFrame supportWindowFrame() {
    using namespace AppColors;
    PixelFrame frame;
    // Widths add up per side: the first two sides get 0 + 3 = 3, the last two 2 + 2 = 4. The face
    // colour is given by the inner layer alone.
    frame.outer = {{0, 0}, {0, 0}, {bevelDark, 2}, {bevelDark, 2}, std::nullopt};
    frame.inner = {{bevelLight, 3}, {bevelLight, 3}, {bevelShadow, 2}, {bevelShadow, 2}, faceGrey};
    return frame;
}

class TitleBar : public QWidget {
public:
    explicit TitleBar(const QString& title) {
        setFixedHeight(40);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(10);
        // This stretch and the one at the end take equal shares of the spare width, which centres
        // the icon and title as a pair.
        row->addStretch(1);
        row->addWidget(new PixelPicture("assets/app_bypass.png", QSize(32, 32)));
        auto* text = new ShrinkToFitText(title, AppFonts::windowTitle(20), 14);
        text->setColor(AppColors::color(AppColors::white));
        row->addWidget(text, 0);
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::color(AppColors::windowNavy)); }
};

}  // namespace

SupportScreen::SupportScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("SupportScreen");
    // The buttons hold copies of the links from the last build, so without a rebuild they would go
    // on opening the old ones. `this->` is needed because the parameter hides the `context()`
    // method.
    _linksWatch = this->context().container().listen(linksProvider, [this](const AppLinks*, const AppLinks&) { rebuild(); });
    rebuild();
}

void SupportScreen::setBusy(bool busy) {
    _busy = busy;
    // Both pointers are null before the first build, hence the check.
    for (PixelLinkButton* button : {_telegram.data(), _web.data()})
        if (button) button->setLinkEnabled(!busy);
}

// `link` is taken by value so that the coroutine owns its text and does not depend on the button's
// callback.
QCoro::Task<void> SupportScreen::open(QString link) {
    // A second call during the pause ends here, before anything is launched.
    if (_busy) co_return;
    QPointer<SupportScreen> self(this);
    UiClock& clock = context().clock();
    setBusy(true);
    // The launcher refuses and logs what it cannot open; nothing shows.
    context().platform().urlLauncher->launch(link);
    co_await clock.sleep(std::chrono::milliseconds(kBusyMs));
    // The page may have been closed during the pause, so the flag is cleared only if it still
    // exists.
    if (self) self->setBusy(false);
}

QWidget* SupportScreen::build() {
    const auto& t = AppLocalizations::of();
    const AppLinks links = context().container().read(linksProvider);
    auto* frame = new PageFrame(t.supportTitle(), "assets/Messages.webp", 28);

    auto* window = new FramedBox(supportWindowFrame(), false, QMargins());
    window->setObjectName("SupportWindow");
    window->column()->addWidget(new TitleBar(t.supportWindowTitle()));
    auto* face = new QWidget;
    auto* column = columnOn(face, QMargins(20, 24, 20, 20), 0);
    column->addWidget(new PixelPicture("assets/support.png", QSize(40, 40)), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    column->addWidget(new PaintedText(t.supportHeading(), {AppFonts::font(AppFonts::tovra, 20),
                                                           AppColors::color(AppColors::inkDark), Qt::AlignHCenter | Qt::AlignVCenter,
                                                           true}));
    column->addSpacing(20);
    // Converted into strings of their own for the callbacks to copy, as `links` is local to this
    // call.
    const QString supportLink = QString::fromStdString(links.supportLink);
    const QString supportSite = QString::fromStdString(links.supportSite);
    _telegram = new PixelLinkButton("assets/TG.webp", t.supportTelegram(),
                                    [this, supportLink] { startDetached(open(supportLink), "SupportScreen open"); });
    _web = new PixelLinkButton("assets/web_support.png", t.supportWebCenter(),
                               [this, supportSite] { startDetached(open(supportSite), "SupportScreen open"); });
    _telegram->setObjectName("TelegramButton");
    _web->setObjectName("WebButton");
    column->addWidget(_telegram);
    column->addSpacing(10);
    column->addWidget(_web);
    window->column()->addWidget(face);
    // A rebuild during the 800 ms pause makes new buttons, which must take over the current flag.
    // It has to follow the creation of both.
    setBusy(_busy);

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addStretch(1);
    layout->addWidget(centredColumn(window, 420));
    layout->addStretch(1);
    frame->setBody(verticalScroll(content), 0);
    return frame;
}

}  // namespace tovra
