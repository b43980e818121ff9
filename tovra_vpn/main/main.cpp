// The client's entry point. Qt is given the program name only: options on
// the command line (a link opened by the system is one argument there) never
// reach Qt's own option parser.
#include "tovra_vpn/app/client_platform.h"
#include "tovra_vpn/app/virer_ovu_app.h"
#include "async/start_detached.h"
#include "tovra_vpn/bootstrap/bootstrap.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/platform/local_deep_link_receiver.h"
#include "tovra_vpn/presentation/common/platform/qt_window_service.h"
#include "tovra_vpn/presentation/common/styles/app_theme.h"
#include "tovra_vpn/presentation/common/ui_clock.h"
#include "tovra_vpn/presentation/providers/provider_container.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>

#ifdef TOVRA_LOCAL_RUN
#include "tovra_vpn/main/local_run.h"
#endif

namespace tovra {
namespace {

// Ends the process with an error when the watched window closes.
class ExitOnClose : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) QCoreApplication::exit(1);
        return QObject::eventFilter(watched, event);
    }
};

QCoro::Task<void> start(ClientPlatform& platform, std::unique_ptr<ProviderContainer>& container) {
    try {
        container = co_await bootstrap(platform.startup);
    } catch (const std::exception& error) {
        AppLogger::error("Start-up failed", "Bootstrap", std::string(error.what()));
    } catch (...) {
        AppLogger::error("Start-up failed", "Bootstrap", std::string("unknown error"));
    }
    QWidget* window = platform.window.get();
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    if (!container) {
        // Nothing started: show why, and end with an error once it is closed.
        platform.windowService->setPreventClose(false);
        column->addWidget(VirerOvuApp::makeErrorView(QStringLiteral("en")));
        window->resize(393, 752);
        window->setWindowTitle(QStringLiteral("Tovra VPN"));
        window->installEventFilter(new ExitOnClose(window));
        window->show();
        co_return;
    }
    auto* root = new VirerOvuApp(*container, UiClock::system(), platform.services());
#ifdef TOVRA_LOCAL_RUN
    reportFirstFrame(root);
#endif
    column->addWidget(root);
    QObject::connect(platform.deepLinks.get(), &LocalDeepLinkReceiver::activationRequested, window,
                     [service = platform.windowService.get()] {
                         service->show();
                         service->focus();
                     });
}

}  // namespace
}  // namespace tovra

int main(int argc, char** argv) {
    using namespace tovra;
    const std::optional<QUrl> link = linkFromArguments(argc, argv);
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);

    const QString channel = LocalDeepLinkReceiver::defaultChannelName();
    if (LocalDeepLinkReceiver::handOver(channel, link, std::chrono::milliseconds(1000))) return 0;

#ifdef TOVRA_LOCAL_RUN
    if (!applyLocalRunSettings()) return 2;
#endif
    AppTheme::install(app);
    auto platform = makeClientPlatform(link, channel);
    std::unique_ptr<ProviderContainer> container;
    startDetached(start(*platform, container), "start-up");
    const int status = app.exec();
    // The container outlives every view; the views go with the window first.
    platform->window.reset();
    return status;
}
