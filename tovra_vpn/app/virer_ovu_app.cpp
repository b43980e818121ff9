#include "tovra_vpn/app/virer_ovu_app.h"

#include "async/in_turns.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/app_theme.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/mobile/screens/splash/splash_screen.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/platform_config_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/windows/windows_app.h"
#include "tovra_vpn/routes/incoming_link_router.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

namespace tovra {

namespace {

// A page of the theme's background.
class ThemePage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppTheme::darkTheme().pageBackground); }
};

// Shown while the settings load and the platform detection runs. Once it
// has painted, it opens the fonts and decodes the pictures the first page
// needs, a step per turn, so that building that page holds the loop for
// less than a frame.
class LoadingApp : public ThemePage {
public:
    LoadingApp() {
        setObjectName("LoadingApp");
        auto* column = new QVBoxLayout(this);
        column->addWidget(new CircularProgress(36, 4, AppTheme::darkTheme().primary), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        ThemePage::paintEvent(event);
        if (std::exchange(_warming, true)) return;
        std::vector<std::function<void()>> steps =
            AppFonts::warmUpSteps({SplashScreen::titleFont(), AppFonts::rowLabel(), AppFonts::dialogBody()});
        steps.emplace_back([] { startDetached(PixelImage::preload(SplashScreen::pictures()), "first page's pictures"); });
        runInTurns(this, std::move(steps));
    }

private:
    bool _warming = false;
};

// The final view of a start-up that failed; it keeps its own texts.
class ErrorApp : public ThemePage {
public:
    explicit ErrorApp(const QString& languageCode) {
        setObjectName("ErrorApp");
        try {
            _texts = std::make_unique<LocalizationScope>(AppLocale(languageCode));
        } catch (const std::exception&) {
            // An unknown code must not take the error view with it.
            AppLogger::warning("Error view: unknown language code, showing English", "Bootstrap");
            _texts = std::make_unique<LocalizationScope>(AppLocale(QStringLiteral("en")));
        }
        auto* column = new QVBoxLayout(this);
        auto* text = new QLabel(_texts->localizations().initializationError());
        text->setObjectName("initializationError");
        text->setAlignment(Qt::AlignCenter);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, AppTheme::darkTheme().bodyMediumText);
        text->setPalette(palette);
        column->addWidget(text, 0, Qt::AlignCenter);
    }

private:
    std::unique_ptr<LocalizationScope> _texts;
};

}  // namespace

VirerOvuApp::VirerOvuApp(ProviderContainer& container, UiClock& clock, PlatformServices platform, QWidget* parent)
    : QWidget(parent), _container(container), _clock(clock), _platform(platform), _shown(Shown::loading) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _detection = container.listen(platformConfigProvider, [this](const AsyncValue<PlatformConfig>*,
                                                                 const AsyncValue<PlatformConfig>&) { showFor(wanted()); });
    // Reading the settings starts their load; they are told once it ends.
    _settings = container.listen(settingsProvider,
                                 [this](const AppSettings*, const AppSettings&) { showFor(wanted()); });
    showFor(wanted());
}

VirerOvuApp::Shown VirerOvuApp::wanted() const {
    if (!_container.notifier(settingsProvider).isLoaded()) return Shown::loading;
    const AsyncValue<PlatformConfig> detection = _container.read(platformConfigProvider);
    return detection.isLoading() ? Shown::loading : detection.hasError() ? Shown::error : Shown::app;
}

VirerOvuApp::~VirerOvuApp() = default;

WindowsApp* VirerOvuApp::windowsApp() const { return qobject_cast<WindowsApp*>(_current.data()); }

QWidget* VirerOvuApp::makeErrorView(const QString& languageCode) { return new ErrorApp(languageCode); }

void VirerOvuApp::showFor(Shown shown) {
    if (_current && shown == _shown) return;
    _shown = shown;
    QWidget* next = nullptr;
    switch (shown) {
        case Shown::loading:
            next = new LoadingApp;
            break;
        case Shown::error:
            next = new ErrorApp(QString::fromStdString(_container.read(localeProvider)));
            break;
        case Shown::app: {
            auto* app = new WindowsApp(_container, _clock, _platform);
            // Links open their pages through the router, also the one this
            // process started with (delivered once the loop runs).
            new IncomingLinkRouter(_platform.deepLinks, app->navigator(), app);
            next = app;
            break;
        }
    }
    if (_current) {
        layout()->removeWidget(_current);
        _current->deleteLater();
    }
    _current = next;
    layout()->addWidget(next);
}

}  // namespace tovra
