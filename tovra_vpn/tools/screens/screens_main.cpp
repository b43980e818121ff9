// Renders every route of the client, in English, Arabic and Burmese (or the
// languages given with --lang), to DIR/<lang>/<nn>-<path>.png for review,
// the shell's windows over the home page to DIR/<lang>/shell-<name>.png, and
// the states of the pages to DIR/<lang>/<nn>-<path>-<state>.png: connected
// over the stand-in cores, the online ones over the stand-in backend.
//
//   tovra_screens DIR [--lang CODE]...
#include "async/start_detached.h"
#include "parser/vless_parser.h"
#include "tovra_vpn/tools/screens/screens_states.h"
#include "tovra_vpn/tools/screens/split_tunneling_samples.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/backend_config.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/presentation/common/platform/tray_service.h"
#include "tovra_vpn/presentation/common/styles/app_theme.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "testing/manual_clock.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/mobile/screens/masks/mask_select_screen.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/tv_account_providers.h"
#include "tovra_vpn/presentation/mobile/screens/keys/keys_screen.h"
#include "tovra_vpn/presentation/mobile/screens/usage_stats/usage_stats_screen.h"
#include "tovra_vpn/presentation/windows/gates/deeplink_auth_gate.h"
#include "tovra_vpn/presentation/windows/gates/forbidden_version_gate.h"
#include "tovra_vpn/presentation/windows/widgets/obfuscation_dialog.h"
#include "tovra_vpn/presentation/windows/widgets/rate_dialog.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_dialog.h"
#include "tovra_vpn/presentation/windows/windows_app.h"
#include "tovra_vpn/presentation/windows/windows_forbidden_overlay.h"
#include "tovra_vpn/routes/routes.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QNetworkProxy>
#include <QThread>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <map>

namespace {

// A location that a route's pattern takes.
QString sampleLocation(const QString& pattern) {
    // The replacements must name things the samples contain: sample-key is the id seedKeys()
    // stores, so a pattern such as /keys/:keyId opens a real key instead of a missing one. The
    // email code page gets its address as a query, with the @ percent-encoded.
    QString location = pattern;
    location.replace(":keyId", "sample-key").replace(":category", "all");
    if (location == "/auth/email/code") location += "?email=user%40example.com";
    return location;
}

// Index 3 with /keys/sample-key gives 03-keys-sample-key.png, and index 1 with / gives
// 01-splash.png. Going through QUrl::path() drops the query, so the email address of the code page
// stays out of the file name. The slashes become dashes because a slash would be taken as a
// folder.
QString fileName(int index, const QString& location) {
    QString path = QUrl(location).path();
    path.replace('/', '-');
    if (path == "-") path = "-splash";
    return QString("%1%2.png").arg(index, 2, 10, QChar('0')).arg(path);
}

// Two stored keys for the key screens: a subscription with its mask choice
// and a single server with a long title; with `grace`, the subscription's
// first server is the one left after the subscription ran out.
constexpr const char* kSampleSubscription = "https://sub.example.com/sub/sampletoken";
// Call this before building a ProviderContainer whose pages should show these keys. Both keys are
// written as one list under the repository's own storage key, in the JSON form of VpnKey, so the
// client reads them the way it reads keys of its own.
void seedKeys(bool grace = false, const std::string& subscriptionLink = kSampleSubscription) {
    using namespace tovra;
    // One name serves as host label, SNI and title: Finland becomes Finland.example.com on port
    // 443 with the title Finland. The parser's result is dereferenced at once, so a name has to
    // form a valid URL, without spaces or reserved characters.
    const auto server = [](const char* name) {
        return *VlessParser::parseUrl(std::string("vless://00000000-0000-4000-8000-000000000001@") + name +
                                      ".example.com:443?type=tcp&security=tls&sni=" + name + ".example.com#" + name);
    };
    VpnKey::Fields subscription;
    subscription.id = "sample-key";
    subscription.title = "Home subscription";
    subscription.subscriptionLink = subscriptionLink;
    // Two servers are the minimum here: shootPinnedLocation() pins the second one and gives up on
    // a default key with fewer. The grace flag goes on Germany alone, so Finland stays an ordinary
    // server in both variants.
    subscription.vlessStatics = {server("Germany").withIsGrace(grace), server("Finland")};
    VpnKey::Fields single;
    single.id = "single-key";
    single.title = "Office laptop key with a rather long name";
    single.vlessStatics = {server("Netherlands")};
    StorageDataSourceImpl storage;
    // waitFor() runs an event loop until the write is done, so the keys are stored when this
    // function returns and a container built next cannot race the write.
    QCoro::waitFor(storage.setJsonList(VpnKeysRepositoryImpl::kKeysKey,
                                       {VpnKey(subscription).toJson(), VpnKey(single).toJson()}));
}

// The online states: the same keys and samples over the stand-in backend.
tovra::BackendConfig onlineBackend(const tovra::ScreensBackend& backend) {
    tovra::BackendConfig config = tovra::BackendConfig::fromAppConfig();
    config.apiDomains = {backend.apiBase() + "/"};
    config.adminApiUrl = backend.apiBase();
    config.subscriptionHosts = {};
    config.extraTrustedRoots = backend.roots();
    return config;
}

// A complete version answer for 2.0.9 on Windows, stable and with no flag raised; `changes`
// replaces top-level fields by name. For example {"is_forbidden": true} turns that one flag and
// leaves the other nine fields as they are.
nlohmann::ordered_json versionEntry(const nlohmann::ordered_json& changes) {
    nlohmann::ordered_json json = {
        {"version", "2.0.9"},     {"os", "windows"},       {"download_urls", nlohmann::ordered_json::array()},
        {"is_stable", true},      {"has_beta", false},     {"is_beta", false},
        {"is_forbidden", false},  {"is_undesired", false}, {"is_deprecated", false},
        {"user_message", nullptr}};
    // update() throws on anything that is not an object, so a null argument has to be kept away
    // from it; the defaults then stand unchanged.
    if (changes.is_object()) json.update(changes);
    return json;
}

// Wraps the answer as a list of one route, the form ScreensBackend::script() sends. The result is
// an array, so a caller can push further routes onto it, as the forbidden-version pass does with
// its download.
nlohmann::ordered_json versionRoute(const nlohmann::ordered_json& answer) {
    return nlohmann::ordered_json::array(
        {{{"method", "POST"}, {"path", "/api/app_version/check"}, {"answers", {{{"status", 200}, {"json", answer}}}}}});
}

// About 25 ms of event handling with no condition to check: enough for posted events, layout and
// painting after a navigation. Where a picture depends on a reply or a state change, waitUntil()
// is used instead, because this returns whether or not anything happened.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

// A press and release in the middle of `widget`, as a tap is.
void tap(QWidget& widget) {
    // Both events use the same point, so the release lands inside the widget and counts as a
    // click. sendEvent() delivers directly, which means the handlers have run by the time this
    // returns. The release lists no held buttons, since the left one has just gone up.
    const QPointF at = QRectF(widget.rect()).center();
    const QPointF global = widget.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
}

// The locations page of the default key with a server pinned: the card of
// the manual choice with its way back to the automatic one.
bool shootPinnedLocation(tovra::Navigator& navigator, tovra::ProviderContainer& container,
                         const std::function<void(const QString&)>& shoot) {
    using namespace tovra;
    // Returns false when the key has too few servers or when a change does not reach the provider
    // within five seconds; main() then stops the run. Both the pin and its removal are built from
    // the one copy of the key read here, so the second update puts back everything else as it was.
    auto& keys = container.notifier(vpnKeysProvider);
    const auto key = container.read(vpnKeysProvider).defaultKey();
    if (!key || key->vlessStatics().size() < 2) {
        std::fprintf(stderr, "tovra_screens: no default key with two servers to pin one of\n");
        return false;
    }
    const auto pin = [&](std::optional<VlessStatic> server) {
        // The update runs detached and its effect is watched through the provider, because the
        // page draws from the provider's state. Success therefore means the state holds exactly
        // the requested server, or none for nullopt, and not merely that the call was made.
        startDetached(keys.updateKey(key->withCurrentVlessStatic(server)), "screens pinned location");
        return waitUntil(
            [&] {
                const auto now = container.read(vpnKeysProvider).keyById(key->id());
                return now && now->currentVlessStatic() == server;
            },
            5000);
    };
    // Index 1 is Finland in the seeded subscription. The pin comes before the navigation so that
    // the page is opened with the manual choice already in place.
    if (!pin(key->vlessStatics()[1])) return false;
    navigator.go("/locations");
    settle();
    shoot("locations-manual");
    // Back to the automatic choice, since the tray and connection pictures that follow use the
    // same container and the same default key.
    return pin(std::nullopt);
}

// Requests go to a loopback port where nothing listens: the pictures show
// what the client shows without a backend, and nothing leaves the machine.
tovra::BackendConfig offlineBackend() {
    tovra::BackendConfig config = tovra::BackendConfig::fromAppConfig();
    config.apiDomains = {"https://127.0.0.1:9/api/"};
    config.adminApiUrl = "https://127.0.0.1:9/api";
    config.subscriptionHosts = {};
    return config;
}

// A window a page opened (a result window of a failed request) is not
// carried onto the next picture.
void closeDialogs(QWidget& view) {
    // Asks again after each close because windows can be stacked, and settle() gives the closing
    // one its event turns before the next question. The loop has no time limit: it ends when
    // closeTop() has brought the last window down.
    while (tovra::DialogRoute::topmost(&view)) {
        tovra::DialogRoute::closeTop(&view);
        settle();
    }
}

bool save(QWidget& view, const QString& target) {
    if (view.grab().save(target)) return true;
    std::fprintf(stderr, "tovra_screens: cannot write %s\n", qPrintable(target));
    return false;
}

// The shell's windows, each opened over the home page and closed again.
int shootShell(QWidget& view, tovra::Navigator& navigator, tovra::ProviderContainer& container,
               tovra::test::ManualClock& time, const QString& dir) {
    using namespace tovra;
    // Returns the number of pictures written, or -1 as soon as one cannot be saved or the rating
    // window is not found. A full run gives 7: three windows, three later views of the rating
    // window and the overlay. These files carry names without numbers, so they do not disturb the
    // caller's count.
    UrlLauncher& launcher = *navigator.context().platform().urlLauncher;
    // The entries are functions that make a task, not tasks, so a window opens when its turn comes
    // and the home page is already behind it.
    const std::vector<std::pair<QString, std::function<QCoro::Task<void>()>>> windows = {
        {"rate", [&] { return showRateDialog(&view, launcher, [](int) {}, [] {}, [](const QString&, int) {}); }},
        {"masking", [&view] { return showObfuscationDialog(&view, QStringLiteral("Telegram")); }},
        {"update",
         [&] { return showWindowsUpdateDialog(container, &view, QStringLiteral("https://127.0.0.1:9/setup.exe")); }},
    };
    int written = 0;
    // The picture has to be taken before closeDialogs(), and the close has to come before the next
    // round, or the next window would open on top of this one.
    for (const auto& [name, open] : windows) {
        navigator.go("/home");
        settle();
        startDetached(open(), "screenshot window");
        settle();
        if (!save(view, dir + "/shell-" + name + ".png")) return -1;
        ++written;
        closeDialogs(view);
    }
    // The rating window past its stars: a low rating's problem view and its
    // closing view, and a high rating's thanks.
    const std::vector<std::pair<int, QStringList>> ratings = {{2, {"rate-problem", "rate-done"}}, {5, {"rate-thanks"}}};
    // Rating 2 leads through the problem view to the closing view and gives two files; rating 5
    // goes straight to the thanks and gives one. The number of names decides below whether the
    // problem steps are run.
    for (const auto& [rating, names] : ratings) {
        navigator.go("/home");
        settle();
        startDetached(showRateDialog(
                          &view, launcher, [](int) {}, [] {}, [](const QString&, int) {}),
                      "screenshot window");
        settle();
        // A rating window from an earlier round may still be a child of the view after it was
        // closed, so being found is not enough: the visible one is the one just opened.
        RateDialog* dialog = nullptr;
        for (auto* shown : view.findChildren<RateDialog*>())
            if (shown->isVisible()) dialog = shown;
        if (!dialog) return -1;
        // The stars are set, then committed, and the window moves on after a delay of the UI
        // clock. That clock is manual and stands still by itself, so it is advanced by exactly
        // that delay; without this the wait for advanced() would run into its limit and the
        // picture would still show the stars.
        dialog->updateRating(rating);
        dialog->commitRating();
        time.advance(std::chrono::milliseconds(RateDialog::kAdvanceDelayMs));
        waitUntil([dialog] { return dialog->advanced(); }, 5000);
        if (!save(view, dir + "/shell-" + names[0] + ".png")) return -1;
        ++written;
        if (names.size() > 1) {
            // A problem is picked before submitting, so the report has content. The label comes
            // from the localizations and thus matches the language being drawn.
            dialog->toggleProblem(AppLocalizations::of().rateProblemSlow());
            dialog->submitProblem();
            waitUntil([dialog] { return dialog->done(); }, 5000);
            if (!save(view, dir + "/shell-" + names[1] + ".png")) return -1;
            ++written;
        }
        closeDialogs(view);
    }
    // The overlay is built here without a parent and grabbed by itself, so it needs the view's
    // size given by hand. Its picture is the one added to the count in the return value.
    WindowsForbiddenOverlay overlay(container);
    overlay.resize(view.size());
    overlay.show();
    settle();
    if (!save(overlay, dir + "/shell-forbidden.png")) return -1;
    return written + 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, since the platform plugin is loaded there.
    // The offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is told of the program name alone, so it does not look for its own options among DIR and
    // --lang. QApplication keeps a reference to the count, which must live as long as the
    // application does; hence static.
    static int qtArgc = 1;
    QApplication app(qtArgc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [--lang CODE]...\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QStringList languages;
    // Arguments are read in pairs from index 2: with DIR --lang en --lang ar, i is 2 and then 4. A
    // pair that starts with something else is skipped, and a last --lang without a code is ignored
    // because i + 1 would pass the end.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--lang") == 0) languages << QString::fromLocal8Bit(argv[i + 1]);
    }
    if (languages.isEmpty()) languages = {"en", "ar", "my"};

    using namespace tovra;
    // In place before a container or view exists, so no request of the first round can start with
    // the normal addresses.
    BackendConfig::setOverride(offlineBackend());
    // A request to any other host (a sample subscription's) meets a dead
    // loopback proxy, so nothing leaves the machine, not even a name lookup.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 9));
    AppTheme::install(app);
    QStringList locations;
    // The order of this list is the numbering of the pictures, so a route added in the middle
    // shifts the numbers after it. The two additions cover the page for an unknown path and the
    // key that is a single server.
    for (const auto& route : appRoutes()) locations << sampleLocation(route.pattern);
    locations << "/no-such-page" << "/keys/single-key";
    seedKeys();
    // The first mask's id, 5, is the one chosen further down for the token sampletoken, which is
    // the last part of the sample subscription link. Changing one of these alone would leave the
    // mask page without its selected entry.
    const std::vector<TrafficMask> masks = {TrafficMask(5, "cdn.example.com", "CDN"),
                                            TrafficMask(7, "video.example.net", "Video")};

    int written = 0;
    // The last number used per language in the first round; the second round counts on from it, so
    // its files continue the series and do not overwrite earlier ones.
    std::map<QString, int> lastIndex;
    // A new client is built for each language. The order of the declarations matters: locals are
    // destroyed in reverse, so the view goes first, while the platform, clock and container it was
    // given still exist.
    for (const QString& language : languages) {
        std::vector<ProviderOverride> overrides = splitTunnelingSampleOverrides();
        overrides.push_back(localeProvider.overrideWithValue(language.toStdString()));
        overrides.push_back(trafficMasksProvider.overrideWithValue(masks));
        ProviderContainer container(std::move(overrides));
        // The samples and the mask choice are put into the container before the view is built, so
        // the first page drawn already sees them.
        storeSplitTunnelingSamples(container);
        container.notifier(userTrafficMaskProvider("sampletoken")).apply(UserTrafficMask(5, std::nullopt, false));
        // Time stands at a fixed start until advance() is called, so what the pages show does not
        // depend on the hour of the run or on how fast the machine is.
        const auto time = std::make_shared<test::ManualClock>(test::manualClockStart());
        UiClock clock(time);
        StandinPlatform platform;
        WindowsApp view(container, clock, platform.services());
        view.resize(393, 752);
        view.show();
        QDir().mkpath(out + "/" + language);
        // The picture is saved first and open windows are closed after it, so a window that
        // belongs to a page is in that page's picture and not in the next one. A failed save ends
        // the run.
        for (int i = 0; i < locations.size(); ++i) {
            view.navigator().go(locations[i]);
            settle();
            if (!save(view, out + "/" + language + "/" + fileName(i + 1, locations[i]))) return 1;
            ++written;
            closeDialogs(view);
        }
        // The mask choice has no path of its own.
        view.navigator().go("/keys/sample-key");
        startDetached(view.navigator().pushPage(new MaskSelectScreen(view.navigator().context(), "sampletoken", "sample-key"),
                                                "MaskSelectScreen"),
                      "screens mask page");
        settle();
        if (!save(view, out + "/" + language + "/" + QString("%1-masks.png").arg(locations.size() + 1, 2, 10, QChar('0'))))
            return 1;
        ++written;
        const int shell = shootShell(view, view.navigator(), container, *time, out + "/" + language);
        if (shell < 0) return 1;
        written += shell;
        // The scanner once more, with a camera that cannot start.
        platform.camera.failStart = true;
        view.navigator().go("/auth/qr");
        settle();
        if (!save(view, out + "/" + language + "/" + fileName(int(locations.size()) + 2, "/auth/qr-camera-off"))) return 1;
        ++written;
        // Starts at the camera picture's number, and shootWidget raises it before use: with 30
        // locations that picture is 32 and the next one 33.
        int extra = int(locations.size()) + 2;
        // A failed save here is reported by save() and left out of the count, but the run goes on.
        // The number is used up either way, so a gap in the series marks the lost picture.
        const ShootWidget shootWidget = [&](QWidget& shown, const QString& name) {
            const QString target = QString("%1/%2/%3-%4.png").arg(out, language).arg(++extra, 2, 10, QChar('0')).arg(name);
            if (save(shown, target)) ++written;
        };
        const auto shootView = [&](const QString& name) { shootWidget(view, name); };
        shootSplitTunnelingExtras(view.navigator(), view, shootView);
        shootSplitTunnelingStates(view.navigator(), container, view, shootView);
        if (!shootPinnedLocation(view.navigator(), container, shootView)) return 1;
        // Taken before shootConnectionStates() connects, so this menu has the toggle of the
        // disconnected client.
        shootTrayMenu(platform.tray.menu, "tray-menu", shootWidget);
        shootConnectionStates(view.navigator(), container, shootView, [&] {
            // The shell turns the toggle to "disconnect" on its own time.
            const QList<TrayMenuItem> before = platform.tray.menu;
            // If the menu does not change within five seconds, it is still drawn as it stands, so
            // a missing change can be seen in the picture.
            waitUntil([&] { return platform.tray.menu != before; }, 5000);
            shootTrayMenu(platform.tray.menu, "tray-menu-connected", shootWidget);
        });
        shootRootViews(language.toStdString(), shootWidget);
        // Read after the last picture of the first round, so nothing later can take a number at or
        // below it.
        lastIndex[language] = extra;
        // Waits of the pages end before their views go.
        view.navigator().go("/no-such-page");
        // The hour passes on the manual clock and costs no real time. It must pass here, while
        // view and container are alive, because waits that fire may still touch them; settle()
        // then lets the resumed work finish.
        time->advance(std::chrono::hours(1));
        settle();
    }
    // The states that need a backend that answers.
    ScreensBackend backend;
    if (!backend.start(QStringLiteral(TOVRA_BACKEND_STANDIN_PATH))) return 1;
    // Possible from here on, since the port and the roots come from the started process. The
    // clients of the first round are gone, so none of them changes backend halfway.
    BackendConfig::setOverride(onlineBackend(backend));
    for (const QString& language : languages) {
        int index = lastIndex[language];
        const auto shoot = [&](QWidget& view, const QString& name) {
            const QString target =
                QString("%1/%2/%3-%4.png").arg(out, language).arg(++index, 2, 10, QChar('0')).arg(name);
            if (save(view, target)) ++written;
        };
        // Runs one scripted scene: prepare the backend, store the keys, build a client, take the
        // shots, wind it down. False means that the backend refused the reset or the script; a
        // picture missed inside `shots` does not change the result. The fresh container keeps one
        // scene's sign-in or version state in memory from reaching the next.
        const auto pass = [&](const nlohmann::ordered_json& script, bool grace, const std::string& subscriptionLink,
                              const std::function<void(WindowsApp&, ProviderContainer&, StandinPlatform&)>& shots) {
            // The script has to be in place before the client is built, so that the client's first
            // requests, such as its version check, meet the answers meant for them.
            if (!backend.reset() || !backend.script(script)) return false;
            seedKeys(grace, subscriptionLink);
            std::vector<ProviderOverride> overrides = splitTunnelingSampleOverrides();
            overrides.push_back(localeProvider.overrideWithValue(language.toStdString()));
            overrides.push_back(trafficMasksProvider.overrideWithValue(masks));
            ProviderContainer container(std::move(overrides));
            const auto time = std::make_shared<test::ManualClock>(test::manualClockStart());
            UiClock clock(time);
            StandinPlatform platform;
            WindowsApp view(container, clock, platform.services());
            view.resize(393, 752);
            view.show();
            // The client past its splash: what the windows it opens by
            // itself (the update prompt, the forbidden-version gate) cover.
            view.navigator().go("/home");
            settle();
            shots(view, container, platform);
            // The same winding down as in the first round: windows closed, a page without waits,
            // then an hour of manual time while the client still exists.
            closeDialogs(view);
            view.navigator().go("/no-such-page");
            time->advance(std::chrono::hours(1));
            settle();
            return true;
        };
        // The client is told that it is 2.0.9, with nothing wrong, and that 2.1.0 can be
        // downloaded: an optional update. The pass also sets the grace flag, so the home page
        // shows the expired subscription together with the update.
        const auto update = versionRoute(
            {{"current_version", versionEntry({})},
             {"new_version",
              versionEntry({{"version", "2.1.0"},
                            {"download_urls", nlohmann::ordered_json::array({"https://127.0.0.1:9/setup.exe"})}})}});
        const bool updated = pass(update, true, kSampleSubscription, [&](WindowsApp& view, ProviderContainer& container, StandinPlatform&) {
            // The prompt opens by itself once the version answer is in, so it is waited for and
            // not opened. It is closed afterwards to uncover the home page for the next picture.
            if (waitUntil([&] { return DialogRoute::topmost(&view) != nullptr; }, 15000)) shoot(view, "update-prompt");
            closeDialogs(view);
            view.navigator().go("/home");
            waitUntil([&] { return container.notifier(appVersionProvider).hasOptionalUpdate(); }, 15000);
            shoot(view, "home-expired-update");
            view.navigator().go("/keys/qr-add");
            // A condition that is never true turns waitUntil() into a plain pause: events are
            // handled for two seconds and the result, false, is ignored. It is used where the page
            // gives no state to wait for.
            waitUntil([] { return false; }, 2000);
            shoot(view, "keys-qr-add-online");
        });
        if (!updated) return 1;
        // A forbidden version: the gate over the home page, then its download,
        // which the backend holds back so the card stays. The version to go
        // to is no stable one, so no optional update is offered beneath.
        const std::string origin = backend.apiBase().substr(0, backend.apiBase().size() - 4);
        const std::string download = origin + "/update.exe";
        auto forbidden = versionRoute(
            {{"current_version", versionEntry({{"is_forbidden", true}})},
             {"new_version", versionEntry({{"version", "2.1.0"},
                                           {"is_stable", false},
                                           {"download_urls", nlohmann::ordered_json::array({download})}})}});
        // No release("download") follows, so the transfer stays unfinished for the rest of the
        // pass. The next pass begins with reset().
        forbidden.push_back({{"method", "GET"}, {"path", "/update.exe"}, {"answers", {{{"hold", "download"}}}}});
        const bool barred = pass(forbidden, false, kSampleSubscription, [&](WindowsApp& view, ProviderContainer&, StandinPlatform&) {
            auto* gate = view.findChild<ForbiddenVersionGate*>();
            // Returning from here skips both pictures but not the run: pass() still reports
            // success, and the message tells what is missing.
            if (!gate || !waitUntil([&] { return gate->isBlocking(); }, 15000)) {
                std::fprintf(stderr, "tovra_screens: the forbidden-version gate did not close the client\n");
                return;
            }
            shoot(view, "forbidden-gate");
            // The download is started as a user would, by the first button of the overlay's alert.
            // The overlay, its alert and the buttons are checked in that order since each is
            // reached through the one before.
            auto* overlay = qobject_cast<WindowsForbiddenOverlay*>(gate->overlay());
            if (!overlay || !overlay->alert() || overlay->alert()->pushButtons().isEmpty()) return;
            overlay->alert()->pushButtons()[0]->click();
            if (waitUntil([&] { return overlay->card() != nullptr; }, 15000)) shoot(view, "forbidden-download");
        });
        if (!barred) return 1;
        // Sign-in by link: the spinner while the backend holds the answer,
        // then the outcome, then a code it refuses.
        const nlohmann::ordered_json linkScript = nlohmann::ordered_json::array(
            {{{"method", "POST"},
              {"path", "/api/tv/auth/verify-deeplink-code"},
              {"answers",
               {{{"hold", "link"}, {"json", {{"token", "standin-account-token"}}}},
                {{"status", 400}, {"json", {{"detail", {{"error", "invalid_code"}}}}}}}}},
             {{"method", "POST"},
              {"path", "/api/tv/traffic"},
              {"answers",
               {{{"hold", "traffic"},
                 {"json",
                  {{"tariff",
                    {{"translations", nlohmann::ordered_json::array({{{"lang", "en"}, {"name", "Premium"}}})}}},
                   {"traffic_types",
                    nlohmann::ordered_json::array(
                        {{{"type_key", "main"}, {"used_bytes", 13314398618}, {"limit_gb", 100}},
                         {{"type_key", "extra"}, {"used_bytes", 536870912}, {"limit_gb", 1536}}})}}}}}}}});
        const bool linked =
            pass(linkScript, false, kSampleSubscription, [&](WindowsApp& view, ProviderContainer& container,
                                                              StandinPlatform& platform) {
                auto* gate = view.findChild<DeeplinkAuthGate*>();
                if (!gate) {
                    std::fprintf(stderr, "tovra_screens: no sign-in-by-link gate\n");
                    return;
                }
                view.navigator().go("/home");
                settle();
                platform.deepLinks.deliver(QUrl("virerovu://auth?code=abc123"));
                if (waitUntil([&] { return gate->isBlocking(); }, 10000)) shoot(view, "signin-link-busy");
                backend.release("link");
                // Sign-in can end with a window or with the gate simply opening, so either one
                // ends the wait. The short pause after it lets the view come to rest before the
                // picture.
                waitUntil([&] { return DialogRoute::topmost(&view) != nullptr || !gate->isBlocking(); }, 10000);
                waitUntil([] { return false; }, 300);
                shoot(view, "signin-link-done");
                // The outcome window, if there is one, is dismissed through its own first button.
                // The gate has to stop blocking before the usage page can be drawn uncovered.
                if (auto* outcome = qobject_cast<PixelAlertDialog*>(gate->shown()))
                    if (!outcome->pushButtons().isEmpty()) outcome->pushButtons()[0]->click();
                waitUntil([&] { return !gate->isBlocking(); }, 5000);
                // Signed in now: the usage figures while held back, then shown.
                view.navigator().go("/usage-stats");
                // The answer is still held, so after half a second the page is showing its loading
                // state; release("traffic") then lets the cards appear.
                waitUntil([] { return false; }, 500);
                shoot(view, "usage-stats-loading");
                backend.release("traffic");
                waitUntil([] { return false; }, 1000);
                shoot(view, "usage-stats-cards");
                // The figures asked for again and refused: the error with its retry.
                backend.script(nlohmann::ordered_json::array(
                    {{{"method", "POST"}, {"path", "/api/tv/traffic"}, {"answers", {{{"status", 500}}}}}}));
                // The failing script was sent first, so the request this causes meets the 500. In
                // the other order the figures could be fetched again from the old script.
                container.invalidate(tvTrafficProvider);
                // The cast gives null if another page is on top, and the error picture is then
                // replaced by a message. Checking shownBody() makes sure the picture has the error
                // and not the cards from before.
                auto* usage = qobject_cast<UsageStatsScreen*>(view.navigator().currentPage());
                if (usage && waitUntil([&] { return usage->shownBody() == UsageStatsScreen::Body::error; }, 10000))
                    shoot(view, "usage-stats-error");
                else
                    std::fprintf(stderr, "tovra_screens: the usage statistics showed no load error\n");
                view.navigator().go("/home");
                settle();
                // The gate must be free before the second link, or the wait below would be met by
                // the first sign-in's blocking and not by the new one.
                waitUntil([&] { return !gate->isBlocking(); }, 5000);
                platform.deepLinks.deliver(QUrl("virerovu://auth?code=second"));
                waitUntil([&] { return gate->isBlocking(); }, 10000);
                waitUntil([] { return false; }, 1000);
                shoot(view, "signin-link-error");
            });
        if (!linked) return 1;
        // A beta build whose answer names the stable version to go back to.
        const auto beta = versionRoute(
            {{"current_version", versionEntry({{"is_stable", false}, {"has_beta", true}, {"is_beta", true}})},
             {"old_version",
              versionEntry({{"version", "2.0.8"},
                            {"download_urls", nlohmann::ordered_json::array({"https://127.0.0.1:9/setup.exe"})}})}});
        const bool returned = pass(beta, false, kSampleSubscription, [&](WindowsApp& view, ProviderContainer& container, StandinPlatform&) {
            shootReturnToStable(view.navigator(), container, [&](const QString& name) { shoot(view, name); });
        });
        if (!returned) return 1;
        // A key card while its subscription downloads: the backend holds it.
        const nlohmann::ordered_json held = nlohmann::ordered_json::array(
            {{{"method", "GET"},
              {"path", "/sub/sampletoken"},
              {"answers",
               {{{"hold", "subscription"},
                 {"body", "vless://00000000-0000-4000-8000-000000000001@Germany.example.com:443?type=tcp&security=tls"
                          "&sni=Germany.example.com#Germany\n"}}}}}});
        // The key's link points at the backend here, because the usual sample host cannot be
        // reached and the download would fail before it could be drawn.
        const bool refreshing = pass(held, false, origin + "/sub/sampletoken", [&](WindowsApp& view, ProviderContainer&,
                                                                                   StandinPlatform&) {
            view.navigator().go("/keys");
            settle();
            // The waits below handle events, and the page may be deleted meanwhile; QPointer then
            // turns null. The first wait treats that as not refreshing, the second as finished, so
            // neither touches a page that is gone.
            QPointer<KeysScreen> keys = qobject_cast<KeysScreen*>(view.navigator().currentPage());
            QWidget* card = keys && !keys->cards().isEmpty() ? keys->cards().first() : nullptr;
            QWidget* refresh = card ? card->findChild<QWidget*>("refreshButton") : nullptr;
            if (!refresh) {
                std::fprintf(stderr, "tovra_screens: no key card to refresh\n");
                return;
            }
            tap(*refresh);
            if (waitUntil([&] { return keys && keys->isRefreshing("sample-key"); }, 5000)) shoot(view, "keys-refreshing");
            backend.release("subscription");
            // The pass does not go on to take the client down until the released download has been
            // dealt with, or 15 seconds have passed.
            waitUntil([&] { return !keys || !keys->isRefreshing("sample-key"); }, 15000);
        });
        if (!refreshing) return 1;
    }
    // The last pass stored a subscription link to the backend, whose process ends with this
    // program. The usual samples are written back so the storage does not keep an address that no
    // longer answers.
    seedKeys();
    std::printf("tovra_screens: %d pictures in %s\n", written, qPrintable(out));
    return 0;
}
