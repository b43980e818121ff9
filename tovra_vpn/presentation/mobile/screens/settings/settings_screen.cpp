/*
 * Builds the settings page and keeps its controls in step with the settings and version providers.
 * A tap on a radio starts a detached change on the settings notifier; the new state comes back
 * through the subscription, and showSettings() copies it into the existing widgets. A version
 * answer rebuilds the page only when the return block has to appear or vanish. Changes run
 * detached, so code after an await cannot count on the screen still being there.
 */
#include "tovra_vpn/presentation/mobile/screens/settings/settings_screen.h"

#include "async/caught.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/interface_language.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_radio_item.h"
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"
#include "tovra_vpn/presentation/mobile/screens/settings/update_dialog_opener.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

// The default of updateDialogOpenerProvider. It completes without showing anything, so an awaiting
// revertToStable() simply goes on.
QCoro::Task<void> updateDialogMissing(QWidget*, QString) {
    AppLogger::warning("no update dialog in this build", "Settings");
    co_return;
}

namespace {

// Wraps the child in a holder of its own so that the margins apply to it alone. The layout makes
// the holder the child's parent, and the caller must place the holder in a parent in turn.
QWidget* padded(QWidget* child, QMargins margins) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(child);
    return holder;
}

}  // namespace

SettingsScreen::SettingsScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("SettingsScreen");
    auto& container = this->context().container();
    _settingsWatch = container.listen(settingsProvider, [this](const AppSettings*, const AppSettings&) { showSettings(); });
    _versionWatch = container.listen(appVersionProvider, [this](const AppVersionState*, const AppVersionState& next) {
        // The block comes and goes with the version answers.
        if (AppVersionNotifier::reverseToStableOf(next) != _shownReverse) rebuild();
    });
    rebuild();
}

// Reads the current state itself, so the listener and build() can both call it without arguments.
// Each pointer is checked because a QPointer is null before the first build and turns null when
// its widget is deleted.
void SettingsScreen::showSettings() {
    const AppSettings settings = context().container().read(settingsProvider);
    if (_vpnRadio) _vpnRadio->setSelected(settings.connectMode == ConnectMode::vpn);
    if (_proxyRadio) _proxyRadio->setSelected(settings.connectMode == ConnectMode::proxy);
    if (_receiveRadio) _receiveRadio->setSelected(settings.receiveBetaUpdates);
    if (_notReceiveRadio) _notReceiveRadio->setSelected(!settings.receiveBetaUpdates);
    if (_languageButton) {
        const AppLanguage language = interfaceLanguage(context().container().read(localeProvider));
        // The length is passed in bytes, not letters: a seven-letter Cyrillic name takes 14 bytes
        // in UTF-8.
        _languageButton->setText(QString::fromUtf8(language.nativeName().data(),
                                                   static_cast<int>(language.nativeName().size())));
        _languageButton->setLeading(PixelImage::load(QString::fromStdString(language.flagAsset())), QSize(24, 24));
    }
}

// Offers the first download link of the old version in the update dialog. Without an old version,
// or with an empty link list, the tap does nothing.
QCoro::Task<void> SettingsScreen::revertToStable() {
    QPointer<SettingsScreen> self(this);
    auto& container = context().container();
    const AppVersionState state = container.read(appVersionProvider);
    const std::vector<std::string> urls = state.oldVersion ? state.oldVersion->downloadUrls : std::vector<std::string>{};
    if (urls.empty()) co_return;
    const UpdateDialogOpener openDialog = container.read(updateDialogOpenerProvider);
    co_await openDialog(this, QString::fromStdString(urls.front()));
    Q_UNUSED(self);
}

// Runs one change on the settings notifier and turns its failure into a value through caught(), so
// that it can be shown here rather than leave the coroutine as an exception. The action is taken
// by value because the coroutine frame must own it while the change is pending.
QCoro::Task<void> SettingsScreen::_change(std::function<QCoro::Task<void>(SettingsNotifier&)> action) {
    QPointer<SettingsScreen> self(this);
    const auto done = co_await caught(action(context().container().notifier(settingsProvider)));
    // The alert is shown over this screen, so a screen deleted during the wait ends the work here.
    if (done || !self) co_return;
    // The setting stays as it was; the alert says why.
    AppLogger::error("Настройка не сохранена", "Settings", done.error());
    auto shown = showChangeRefused(self);
    co_await std::move(shown);
}

QWidget* SettingsScreen::build() {
    const auto& t = AppLocalizations::of();
    auto& container = context().container();
    // The handlers only ask for a change and never touch the radios, since the selection follows
    // the provider through showSettings(). The text names the detached task.
    auto change = [this](auto action, const char* what) { startDetached(_change(std::move(action)), what); };

    auto* frame = new PageFrame(t.settings(), "assets/settings.png", 28);
    auto* column = new QWidget;
    auto* layout = columnOn(column, {}, 15);

    auto* languageWindow = new PixelWindow(t.language(), 18);
    // Created without text or flag; showSettings() fills in both at the end of build().
    _languageButton = wideButton(
        QString(),
        [this] { startDetached(context().navigator().push("/settings/language"), "SettingsScreen push language"); },
        12);
    _languageButton->setObjectName("LanguageButton");
    _languageButton->setTrailing({QSizeF(10, 17), [](QPainter& p, const QRectF& r) { PixelChevron::paintShape(p, r); }});
    languageWindow->addChild(padded(_languageButton, QMargins(20, 20, 20, 20)));
    layout->addWidget(languageWindow);

    auto* modeWindow = new PixelWindow(t.settingsConnectMode(), 18);
    _vpnRadio = new PixelRadioItem(QStringLiteral("VPN"), false, [change] {
        change([](SettingsNotifier& n) { return n.setConnectMode(ConnectMode::vpn); }, "setConnectMode");
    });
    _proxyRadio = new PixelRadioItem(t.settingsSystemProxy(), false, [change] {
        change([](SettingsNotifier& n) { return n.setConnectMode(ConnectMode::proxy); }, "setConnectMode");
    });
    _vpnRadio->setObjectName("VpnRadio");
    modeWindow->addChild(_vpnRadio);
    _proxyRadio->setObjectName("ProxyRadio");
    modeWindow->addChild(_proxyRadio);
    layout->addWidget(modeWindow);

    auto* betaWindow = new PixelWindow(t.settingsBetaTesting(), 18);
    _receiveRadio = new PixelRadioItem(t.settingsReceive(), false, [change] {
        change([](SettingsNotifier& n) { return n.setReceiveBetaUpdates(true); }, "setReceiveBetaUpdates");
    });
    _notReceiveRadio = new PixelRadioItem(t.settingsNotReceive(), false, [change] {
        change([](SettingsNotifier& n) { return n.setReceiveBetaUpdates(false); }, "setReceiveBetaUpdates");
    });
    _receiveRadio->setObjectName("ReceiveRadio");
    betaWindow->addChild(_receiveRadio);
    _notReceiveRadio->setObjectName("NotReceiveRadio");
    betaWindow->addChild(_notReceiveRadio);
    // Remembers which form of the page is being built. The version listener compares each new
    // state with this flag, so it has to be set on every build, also when the block is left out.
    _shownReverse = container.notifier(appVersionProvider).hasReverseToStable();
    if (_shownReverse) {
        auto* text = new PaintedText(t.betaReturnConfirmTitle() + "\n\n" + t.betaReturnConfirmText(),
                                     {AppFonts::font(AppFonts::tovra, 16), AppColors::color(AppColors::inkDark),
                                      Qt::AlignLeading | Qt::AlignTop, true, 0, 1.3});
        betaWindow->addChild(padded(text, QMargins(14, 6, 14, 12)));
        auto* returnButton =
            wideButton(t.betaReturn(), [this] { startDetached(revertToStable(), "SettingsScreen revertToStable"); });
        returnButton->setObjectName("ReturnButton");
        betaWindow->addChild(padded(returnButton, QMargins(14, 0, 14, 14)));
    }
    layout->addWidget(betaWindow);
    layout->addStretch(1);

    auto* outer = new QWidget;
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(15, 15, 15, 15);
    outerLayout->addWidget(centredColumn(column, PageFrame::kBodyMaxWidth));
    frame->setBody(verticalScroll(outer), 0);
    // Has to come after all five controls exist: the radios are created unselected, and the null
    // checks in showSettings() would silently pass over one not yet assigned.
    showSettings();
    return frame;
}

}  // namespace tovra
