// The client's entry point. Qt is given the program name only: options on
// the command line (a link opened by the system is one argument there) never
// reach Qt's own option parser.
#include "tovra_vpn/app/client_platform.h"
#include "tovra_vpn/app/virer_ovu_app.h"
#include "async/caught.h"
#include "async/pool_threads.h"
#include "async/start_detached.h"
#include "library_search.h"
#include "tovra_vpn/bootstrap/bootstrap.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/core/utils/heap_trim.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"
#include "tovra_vpn/presentation/common/platform/local_deep_link_receiver.h"
#include "tovra_vpn/presentation/common/platform/qt_window_service.h"
#include "tovra_vpn/presentation/common/styles/app_theme.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/platform/windows/win32/own_environment.h"
#include "tovra_vpn/platform/windows/win32/system_paths.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// How long a later start tries to reach the running client.
constexpr std::chrono::milliseconds kHandOverLimit(5000);

// What picking the channel for links logged before the log file was open.
struct ChannelNote {
    QString fallback;
    std::optional<std::string> noChannel;
    // Variables that would have named code for the client to load, cleared.
    std::vector<std::string> dropped;
};

QCoro::Task<void> start(ClientPlatform& platform, std::unique_ptr<ProviderContainer>& container,
                        ChannelNote channelNote) {
    if (auto booted = co_await caught(bootstrap(platform.startup))) {
        container = std::move(booted).value();
        // Said once more now that the log file is open.
        if (!channelNote.fallback.isEmpty()) {
            AppLogger::warning("The channel for links of later starts is in the client's own folder: " +
                                   outsideText(channelNote.fallback.toStdString()),
                               "Deeplink");
        }
        for (const std::string& name : channelNote.dropped)
            AppLogger::warning(
                "Ignored the environment variable " + name + ": it would name code for the client to load",
                "Bootstrap");
        if (channelNote.noChannel) {
            AppLogger::error("No channel for links of later starts: no folder only this user can create", "Deeplink",
                             *channelNote.noChannel);
        }
    } else {
        AppLogger::error("Start-up failed", "Bootstrap", booted.message());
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
    reportKeysLoaded(*container, root);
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
    // Before anything is loaded by name: the client runs elevated, and the
    // current folder and PATH are the user's to write.
    if (!system_support::restrictLibrarySearch())
        std::fputs("tovra_vpn: the library search could not be restricted\n", stderr);
    // Before Qt reads them: the client runs elevated, and the user's
    // variables are any of the user's programs to set.
    std::vector<std::string> dropped = win32::dropCodeLoadingVariables();
#ifdef _WIN32
    // Plugins from the program's own folder only (beside it, as deployed, or
    // in its "plugins" folder), never from the folder Qt was built in, which
    // need not exist here and which any user may create.
    if (const auto self = win32::executablePath()) {
        const QString folder = QFileInfo(QString::fromStdString(*self)).absolutePath();
        QCoreApplication::setLibraryPaths({folder, folder + QStringLiteral("/plugins")});
    }
#endif
    // Long key lists come and go in blocks of megabytes.
    heap_trim::keepLargeBlocksMapped();
    const std::optional<QUrl> link = linkFromArguments(argc, argv);
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    startPoolThreads();
    freeLongListsOnThePool();

    // The user's lock decides which start runs; a later one hands its link
    // over (waiting for a client that has just started to listen) and ends.
    std::string noChannel;
    const std::optional<LocalDeepLinkReceiver::Channel> channel = LocalDeepLinkReceiver::defaultChannel(&noChannel);
    auto deepLinks = std::make_unique<LocalDeepLinkReceiver>(channel.value_or(LocalDeepLinkReceiver::Channel{}), link);
    if (channel && !deepLinks->listen() && deepLinks->heldElsewhere()) {
        // Said on the console: this start opens no log, and the last line
        // there would otherwise be only that another start holds the lock.
        QString failure;
        if (LocalDeepLinkReceiver::handOver(channel->name, link, kHandOverLimit, &failure)) {
            std::fputs(link ? "tovra_vpn: the client already runs; the link was handed over to it, and it shows its window\n"
                            : "tovra_vpn: the client already runs; it was asked to show its window\n",
                       stdout);
            return 0;
        }
        std::fprintf(stderr, "tovra_vpn: the client already runs, but %s was not handed over to it: %s\n",
                     link ? "the link" : "the request to show its window", failure.toLocal8Bit().constData());
        return 1;
    }

#ifdef TOVRA_LOCAL_RUN
    if (!applyLocalRunSettings()) return 2;
    reportLoopStalls();
#endif
    AppTheme::install(app);
    // While the window comes up; the main window's version check needs it.
    HttpClient::loadTlsOffLoop();
    auto platform = makeClientPlatform(std::move(deepLinks));
    std::unique_ptr<ProviderContainer> container;
    ChannelNote channelNote;
    if (channel) channelNote.fallback = channel->fallbackReason;
    else channelNote.noChannel = noChannel;
    channelNote.dropped = std::move(dropped);
    startDetached(start(*platform, container, std::move(channelNote)), "start-up");
    const int status = app.exec();
    // The container outlives every view; the views go with the window first.
    platform->window.reset();
    return status;
}
