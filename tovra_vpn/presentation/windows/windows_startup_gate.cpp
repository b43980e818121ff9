/*
 * Connects the signals of the window, tray and connection services to actions that build the tray
 * menu, toggle the connection, quit, and open the rating and update prompts. The constructor does
 * the wiring and starts the first menu and rating check; later runs come from signals and provider
 * changes. The longer actions are static coroutines that get a QPointer to the gate, because they
 * can outlive it: after a wait, self has to be tested before a member is used. _quitting,
 * _csatInProgress and _updatePromptShown hold off repeated or overlapping runs, and _menu maps ids
 * to actions.
 */
#include "tovra_vpn/presentation/windows/windows_startup_gate.h"

#include "async/next_turn.h"
#include "async/pending_result.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/router/root_navigator_key.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/domain/entities/should_show_csat.h"
#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/platform/windows/updater/windows_updater.h"
#include "tovra_vpn/presentation/common/platform/window_service.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/windows/widgets/rate_dialog.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/csat_repository_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/windows/shell_connection.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_dialog.h"
#include "tovra_vpn/presentation/windows/windows_updater_factory.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <chrono>

namespace tovra {

namespace {

using namespace std::chrono_literals;

// The two waits add up: a quit whose disconnect hangs takes about 1 s + 1 s = 2 s, one whose
// disconnect ends at once about 1 s.
constexpr auto kDisconnectLimit = 1000ms;
constexpr auto kQuitPause = 1000ms;
constexpr const char* kTag = "WindowsShell";

// Completes after the events already queued have run: one frame.
QCoro::Task<void> nextFrame() {
    // The callback keeps a copy of the result; completing that copy resumes the wait on this one.
    PendingResult<bool> frame;
    onNextTurn(QCoreApplication::instance(), [frame] { frame.complete(true); });
    co_await frame;
}

// The lookup throws for a code it does not know. English is used then, so a bad saved code still
// gives a usable menu.
std::unique_ptr<AppLocalizations> trayTexts(const std::string& code) {
    try {
        return lookupAppLocalizations(AppLocale(QString::fromStdString(code)));
    } catch (const std::exception& error) {
        AppLogger::warning("tray menu: language \"" + outsideText(code) + "\" unknown, English used", kTag);
        return lookupAppLocalizations(AppLocale(QStringLiteral("en")));
    }
}

// The states between connected and disconnected, in which a click on the tray's toggle is ignored.
bool busyStatus(VpnConnectionStatus status) {
    return status == VpnConnectionStatus::connecting || status == VpnConnectionStatus::disconnecting ||
           status == VpnConnectionStatus::reconnecting;
}

// Runs `task` to its end; `done` learns true when it ended, thrown or not.
QCoro::Task<void> settle(QCoro::Task<void> task, PendingResult<bool> done) {
    // Both handlers are needed so that complete() below is reached after a throw of whatever type;
    // otherwise the quit would sit out its full time limit.
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        AppLogger::warning(std::string("disconnect on quit failed: ") + outsideText(error.what()), kTag);
    } catch (...) {
        AppLogger::warning("disconnect on quit failed", kTag);
    }
    done.complete(true);
}

}  // namespace

WindowsStartupGate::WindowsStartupGate(ProviderContainer& container, QWidget* child, Services services,
                                       QWidget* parent)
    : QWidget(parent), _container(container), _child(child ? child : new QWidget), _services(std::move(services)) {
    // The clock and the exit function get defaults here, so the coroutines use them without a null
    // check. The window, tray and connection may stay null and are tested before use.
    if (!_services.clock) _services.clock = &UiClock::system();
    if (!_services.exit) _services.exit = [](int code) { QCoreApplication::exit(code); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_child);

    startDetached(WindowsUpdater::deleteStaleUpdate(_container.read(updateSettingsProvider)), "delete stale update");
    if (_services.window) {
        connect(_services.window, &WindowService::closeRequested, this, &WindowsStartupGate::onCloseRequested);
        connect(_services.window, &WindowService::focused, this, &WindowsStartupGate::onFocused);
    }
    if (_services.tray) {
        connect(_services.tray, &TrayService::leftMouseDown, this, [this] {
            if (!_services.window) return;
            _services.window->show();
            _services.window->focus();
        });
        connect(_services.tray, &TrayService::rightMouseDown, this, [this] { _services.tray->popUpContextMenu(); });
        connect(_services.tray, &TrayService::menuItemClicked, this, &WindowsStartupGate::onMenuItemClicked);
    }
    QPointer<WindowsStartupGate> self(this);
    startDetached(_initTrayMenu(self), "tray menu");
    // Put off by one turn so that the check starts after the constructor has returned. The true
    // counts this start as an opening of the app; a check on focus passes false.
    onNextTurn(this, [self] { startDetached(_maybeShowCsat(self, true), "rating check at start"); });

    // This can fire many times while the gate lives; _updatePromptShown keeps the prompt from
    // opening again.
    _versionSubscription = container.listen(appVersionProvider, [self](const AppVersionState*, const AppVersionState&) {
        startDetached(_maybeShowUpdate(self), "update prompt");
    });
    _localeSubscription = container.listen(localeProvider, [self](const std::string*, const std::string&) {
        startDetached(_initTrayMenu(self), "tray menu");
    });
    // The toggle's label is fixed when the menu is built and depends on language and status, so a
    // change of either one rebuilds the menu.
    if (_services.connection) {
        connect(_services.connection, &ShellConnection::statusChanged, this,
                [self] { startDetached(_initTrayMenu(self), "tray menu"); });
    }
}

WindowsStartupGate::~WindowsStartupGate() = default;

// Closing only minimizes the window and takes it off the taskbar, which leaves the tray icon as
// the way back. onFocused() restores the taskbar entry.
void WindowsStartupGate::onCloseRequested() {
    if (!_services.window) return;
    _services.window->minimize();
    _services.window->setSkipTaskbar(true);
}

void WindowsStartupGate::onFocused() {
    if (_services.window) _services.window->setSkipTaskbar(false);
    startDetached(_maybeShowCsat(QPointer<WindowsStartupGate>(this), false), "rating check on focus");
}

void WindowsStartupGate::onMenuItemClicked(int id) {
    const auto entry = _menu.find(id);
    // The separator has an entry but no action, so it is passed over like an unknown id.
    if (entry == _menu.end() || !entry->second.onClick) return;
    // A copy: the action may rebuild the menu.
    const std::function<void()> action = entry->second.onClick;
    action();
}

// There is no wait in this coroutine, so the one test of self at the top covers the whole body.
QCoro::Task<void> WindowsStartupGate::_initTrayMenu(QPointer<WindowsStartupGate> self) {
    if (!self || !self->_services.tray) co_return;
    const std::unique_ptr<AppLocalizations> texts = trayTexts(self->_container.read(localeProvider));
    // Without a connection service the status counts as disconnected: the item reads "connect",
    // and a click on it ends at the first test in _toggleConnection().
    const VpnConnectionStatus status =
        self->_services.connection ? self->_services.connection->status() : VpnConnectionStatus::disconnected;
    const bool connected = status == VpnConnectionStatus::connected;
    std::map<int, MenuEntry> menu;
    menu[kToggleId] = {{kToggleId, QStringLiteral("toggle"), connected ? texts->trayDisconnect() : texts->trayConnect(),
                        false, true},
                       [self] { startDetached(_toggleConnection(self), "tray toggle"); }};
    menu[kSeparatorId] = {{kSeparatorId, QString(), QString(), true, false}, {}};
    menu[kQuitId] = {{kQuitId, QStringLiteral("quit"), texts->trayQuit(), false, true},
                     [self] { startDetached(_quit(self), "tray quit"); }};
    QList<TrayMenuItem> items;
    // The map is walked in key order, so the ids also set the order of the menu: 1 toggle, 2
    // separator, 3 quit. Renumbering them moves the items.
    for (const auto& [id, entry] : menu) items << entry.item;
    // The actions are replaced before the tray gets the new items, so a click on a new item finds
    // its own action.
    self->_menu = std::move(menu);
    self->_services.tray->setContextMenu(items);
}

QCoro::Task<void> WindowsStartupGate::_toggleConnection(QPointer<WindowsStartupGate> self) {
    if (!self || !self->_services.connection) co_return;
    ShellConnection* connection = self->_services.connection;
    // The status is read at the click and not taken from the label, which shows the status at the
    // time the menu was built.
    const VpnConnectionStatus status = connection->status();
    if (busyStatus(status)) co_return;
    if (status == VpnConnectionStatus::connected) {
        co_await connection->disconnect();
        co_return;
    }
    std::optional<VpnKey> key = connection->defaultKey();
    // With no default key there is nothing to connect to, and the click has no effect.
    if (!key) co_return;
    auto connecting = connection->connectKey(std::move(*key));
    co_await std::move(connecting);
}

QCoro::Task<void> WindowsStartupGate::_quit(QPointer<WindowsStartupGate> self) {
    // A second quit while the first one runs changes nothing.
    if (!self || self->_quitting) co_return;
    // The flag is not cleared again in this coroutine, so a gate quits once.
    self->_quitting = true;
    // The services belong to whoever made the gate and may go with it, so
    // each is read from the gate after every wait, and a gate gone ends the quit.
    const auto gone = [&self] {
        if (self) return false;
        AppLogger::info("quit stopped: the gate was destroyed while it waited", kTag);
        return true;
    };
    // Held as a QPointer because the tray may be destroyed while the disconnect is awaited.
    QPointer<TrayService> tray(self->_services.tray);
    // A disconnect that fails is ignored; one that hangs is given 1 s.
    if (ShellConnection* connection = self->_services.connection) {
        PendingResult<bool> finished;
        // The timer and settle() complete the same result, and the wait below ends with whichever
        // comes first: false from the timer after 1 s, or true from a disconnect that ended, even
        // by an exception.
        self->_services.clock->schedule(kDisconnectLimit, nullptr, [finished] { finished.complete(false); });
        startDetached(settle(connection->disconnect(), finished), "disconnect on quit");
        const bool ended = co_await finished;
        if (gone()) co_return;
        if (!ended) AppLogger::warning("disconnect on quit still running after 1 s; quitting", kTag);
    }
    if (tray) tray->destroy();
    auto pause = self->_services.clock->sleep(kQuitPause);
    co_await std::move(pause);
    if (gone()) co_return;
    self->_services.exit(0);
}

QCoro::Task<void> WindowsStartupGate::_maybeShowCsat(QPointer<WindowsStartupGate> self, bool countAppOpen) {
    // The check at start and a check on focus can overlap; the later one returns here, so two
    // rating prompts do not open together.
    if (!self || self->_csatInProgress) co_return;
    self->_csatInProgress = true;
    // Whatever ends this check clears the flag, so the next focus may try again.
    struct Clear {
        // A QPointer, because the gate may be gone by the time the coroutine ends and this
        // destructor runs.
        QPointer<WindowsStartupGate> gate;
        ~Clear() {
            if (gate) gate->_csatInProgress = false;
        }
    } clear{self};
    const std::shared_ptr<CsatRepository> repository = self->_container.read(csatRepositoryProvider);
    if (countAppOpen) {
        // Awaited before load(), so that the data judged below already includes this opening.
        co_await repository->incrementAppOpen();
        if (!self) co_return;
    }
    const CsatData data = co_await repository->load();
    // The clock is the gate's service: it may have gone with the gate.
    if (!self) co_return;
    const DateTime now = DateTime::fromMillisecondsSinceEpoch(self->_services.clock->now().toMSecsSinceEpoch());
    if (!shouldShowCsat(data, now)) co_return;
    QWidget* context = co_await _settledNavContext(self);
    // The context is null when the gate went during the wait or the navigator has none; the check
    // then ends without a prompt.
    if (!self || !context) co_return;
    const std::shared_ptr<ApiClient> api = self->_container.read(apiClientProvider);
    // The callbacks hold the repository and the API client by shared pointer and do not use the
    // gate, so a rating can still be recorded and sent after the gate is gone.
    RateDialog::OnRated onRated = [repository](int) { startDetached(repository->markRated(), "rating recorded"); };
    std::function<void()> onShown = [repository] { startDetached(repository->markShown(), "rating prompt shown"); };
    RateDialog::OnSubmit onSubmit = [api](const QString& message, int rating) {
        startDetached(api->submitCsatRating(message.toStdString(), rating, "windows_rate_dialog"), "rating sent");
    };
    auto prompt = showRateDialog(context, *self->_services.urlLauncher, std::move(onRated), std::move(onShown),
                                 std::move(onSubmit));
    // Waiting here keeps `clear` alive, so _csatInProgress stays set until the prompt's task ends.
    co_await std::move(prompt);
}

QCoro::Task<QWidget*> WindowsStartupGate::_settledNavContext(QPointer<WindowsStartupGate> self) {
    // Lets five turns of the event loop pass (kSettleFrames) and stops early if the gate goes. The
    // context is read after the wait, so it belongs to the page shown by then.
    for (int frame = 0; frame < kSettleFrames && self; ++frame) co_await nextFrame();
    if (!self) co_return nullptr;
    co_return rootNavigatorKey().currentContext();
}

QCoro::Task<void> WindowsStartupGate::_maybeShowUpdate(QPointer<WindowsStartupGate> self) {
    if (!self || self->_updatePromptShown) co_return;
    AppVersionNotifier& version = self->_container.notifier(appVersionProvider);
    if (!version.hasOptionalUpdate()) co_return;
    const std::optional<std::string> url = version.downloadUrl();
    if (!url || url->empty()) co_return;
    // Set before the wait, so that another version change during those five turns does not open a
    // second prompt. It is set after the tests above, so a state without an update or address does
    // not use up the prompt.
    self->_updatePromptShown = true;
    QWidget* context = co_await _settledNavContext(self);
    // _settledNavContext() returns null for a destroyed gate too, so this test also stands in for
    // one of self, which is used below.
    if (!context) co_return;
    // The page may be destroyed while the prompt is open; the update button then does nothing.
    QPointer<QWidget> guarded(context);
    const auto& texts = AppLocalizations::of();
    const QString link = QString::fromStdString(*url);
    QList<AppDialogButton> buttons{
        {texts.updateAction(),
         [guarded, link, container = &self->_container] {
             if (guarded) startDetached(showWindowsUpdateDialog(*container, guarded, link), "update dialog");
         }},
        {texts.closeAction(), {}}};
    auto prompt = showInformDialog(context, texts.newVersionTitle(), texts.newVersionDescrWindows(), std::move(buttons));
    co_await std::move(prompt);
}

}  // namespace tovra
