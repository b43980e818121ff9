/*
 * Puts a fixed table of programs and stored choices behind the split tunnelling screens, then
 * walks those screens through their states and calls `shoot` at each one. The table reaches the
 * screens through a probe and an application source, both handed over as provider overrides.
 * Coroutines are started detached while plain functions turn the event loop by hand, so a picture
 * can be taken while a dialog or a listing is still open. `listing` and `heldListing` are shared
 * by the source and the picture code and decide what the next listing gives. The container needs
 * the overrides before a picker opens, and the stored samples before the list rows are pictured.
 */
#include "tovra_vpn/tools/screens/split_tunneling_samples.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/platform/windows/discovery/installed_apps_source_windows.h"
#include "async/pending_result.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_page.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/installed_app_picker_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_settings_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_site_list_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/windows_app_picker_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/windows_app_probe_provider.h"
#include "tovra_vpn/presentation/providers/installed_apps_source_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace tovra {

namespace {

// Built once on the first call and returned by reference, so iterators from separate calls belong
// to the same map and can be compared.
const std::map<std::uint32_t, std::string>& samplePrograms() {
    static const std::map<std::uint32_t, std::string> programs = {
        {1, R"(C:\Program Files\Mozilla Firefox\firefox.exe)"},
        {2, R"(C:\Users\me\AppData\Local\Discord\app-1.0.9\Discord.exe)"},
        {3, R"(C:\Games\Steam\steam.exe)"},
        {4, R"(C:\Tools\notepad++.exe)"},
        {5, R"(C:\Program Files\VideoLAN\VLC\vlc.exe)"},
    };
    return programs;
}

// A plain coloured square with a lighter inset, as a stand-in icon.
win32::IconBitmap squareIcon(std::uint32_t seed) {
    win32::IconBitmap icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
    // The seeds used here run from 0 to 4, which keeps each channel within a byte: seed 4 gives r
    // 208, g 84, b 254. Seed 5 would already wrap blue, as 90 + 205 is 295.
    const std::uint8_t r = static_cast<std::uint8_t>(60 + seed * 37), g = static_cast<std::uint8_t>(200 - seed * 29),
                       b = static_cast<std::uint8_t>(90 + seed * 41);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // True for 9 to 22 on both axes, a white square of 14 by 14 pixels.
            const bool inset = x > 8 && x < 23 && y > 8 && y < 23;
            // Rows follow each other without padding, four bytes to a pixel in the order blue,
            // green, red, alpha. Pixel x 1, y 1 starts at byte (32 + 1) * 4 = 132.
            std::uint8_t* px = &icon.bgra[static_cast<size_t>(y * 32 + x) * 4];
            px[0] = inset ? 255 : b;
            px[1] = inset ? 255 : g;
            px[2] = inset ? 255 : r;
            px[3] = 255;
        }
    return icon;
}

// Answers the three questions of a listing from the table: which process ids are visible, which
// path an id has, and which icon a path has. No running process is looked at.
WindowsAppProbe sampleProbe() {
    WindowsAppProbe probe;
    probe.visibleAppPids = [] {
        std::vector<std::uint32_t> pids;
        for (const auto& [pid, path] : samplePrograms()) pids.push_back(pid);
        return pids;
    };
    probe.processImagePath = [](std::uint32_t pid) -> std::optional<std::string> {
        const auto found = samplePrograms().find(pid);
        // An id outside the table gives no path, as opposed to an empty one.
        if (found == samplePrograms().end()) return std::nullopt;
        return found->second;
    };
    // Steam has no icon: its row shows the letter.
    probe.exeIcon = [](const std::string& path) -> std::optional<win32::IconBitmap> {
        // The search is case-sensitive: it matches the file name steam.exe, not the folder Steam.
        if (path.find("steam") != std::string::npos) return std::nullopt;
        // The colour follows from the path length, so it is the same on every run. The Firefox
        // path has 44 characters and gets seed 4; Notepad++ with 22 and VLC with 37 both get seed
        // 2.
        return squareIcon(static_cast<std::uint32_t>(path.size() % 5));
    };
    return probe;
}

// What the pictures' program table lists: the sample programs, nothing, or
// the sample programs once released (a picker still loading).
enum class Listing { programs, none, held };
// Read when list() runs, so it has to be set before the picker that should show it is opened.
Listing listing = Listing::programs;
std::shared_ptr<PendingResult<bool>> heldListing;

class SampleAppsSource : public InstalledAppsSource {
public:
    explicit SampleAppsSource(WindowsAppProbe probe) : _programs(std::move(probe)) {}

    // Only the choice of state is made here; the programs themselves come from the Windows source
    // working over the sample probe.
    QCoro::Task<std::vector<InstalledApp>> list() const override {
        if (listing == Listing::none) co_return std::vector<InstalledApp>{};
        if (listing == Listing::held && heldListing) {
            // The local copy keeps the pending result alive while this coroutine is suspended on
            // it, even if `heldListing` is given a new one meanwhile.
            const std::shared_ptr<PendingResult<bool>> release = heldListing;
            co_await *release;
        }
        auto programs = _programs.list();
        co_return co_await std::move(programs);
    }

private:
    InstalledAppsSourceWindows _programs;
};

// Turns the event loop for a fixed 20 rounds with 5 ms of sleep in each, at least 100 ms together,
// so that detached tasks, layout and timers get their turn. It checks no condition; waitFor is the
// one that watches a flag.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

// A click on `widget`, as the pointer gives it.
void click(QWidget* widget) {
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    // The button state is empty here because the left button is no longer held once the release
    // arrives.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// Gives an empty list when the current page is not a bypass list. Hidden rows are left out, so an
// index into the result counts only what the picture shows.
QList<BypassListRow*> shownRows(const Navigator& navigator) {
    QList<BypassListRow*> rows;
    if (auto* page = qobject_cast<BypassListPage*>(navigator.currentPage()))
        for (BypassListRow* row : page->rows())
            if (row->isVisible()) rows << row;
    return rows;
}

// The sets are taken by value so that the coroutine owns them across its waits. `done` is set
// last, after both removals have finished.
QCoro::Task<void> removeEverything(SplitTunnelingNotifier& holder, std::set<std::string> apps,
                                   std::set<std::string> sites, bool& done) {
    co_await holder.removeApps(std::move(apps));
    co_await holder.removeSites(std::move(sites));
    done = true;
}

// The flag changes inside processEvents, when the coroutine that holds it resumes. The wait ends
// after 500 rounds, about a second of sleep, if that does not happen.
void waitFor(const bool& done) {
    for (int i = 0; i < 500 && !done; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
}

// The samples are mixed on purpose: firefox.exe has a label and an icon, Telegram.exe only a
// label, Discord.exe neither. steam.exe and video.example are passed with false, which makes them
// the routed entries beside the bypassed ones.
QCoro::Task<void> storeSamples(SplitTunnelingNotifier& holder, std::string icon, bool& done) {
    // Arguments are built before each wait: temporaries in a co_await are
    // not safe with g++ 12.
    std::vector<std::string> apps{"Telegram.exe", "firefox.exe", "Discord.exe"};
    std::vector<std::string> sites{"example.com", "bank.example"};
    const std::string steam = "steam.exe", telegram = "Telegram.exe", firefox = "firefox.exe";
    const std::string telegramLabel = "Telegram Desktop", firefoxLabel = "Firefox", video = "video.example";
    co_await holder.loaded();
    co_await holder.setBypassedApps(apps);
    co_await holder.setAppBypass(steam, false);
    co_await holder.setAppLabel(telegram, telegramLabel);
    co_await holder.setAppLabel(firefox, firefoxLabel);
    co_await holder.setAppIcon(firefox, icon);
    co_await holder.setBypassedSites(sites);
    co_await holder.setSiteBypass(video, false);
    co_await holder.setEnabled(true);
    done = true;
}

}  // namespace

// Both overrides start from the same probe, so whatever reads the source or the probe sees the
// same programs. `listing` acts only through SampleAppsSource, so the loading and empty pictures
// depend on these overrides.
std::vector<ProviderOverride> splitTunnelingSampleOverrides() {
    const WindowsAppProbe probe = sampleProbe();
    return {
        installedAppsSourceProvider.overrideWithValue(
            std::shared_ptr<const InstalledAppsSource>(std::make_shared<const SampleAppsSource>(probe))),
        windowsAppProbeProvider.overrideWithValue(probe),
    };
}

void storeSplitTunnelingSamples(ProviderContainer& container) {
    const auto bitmap = squareIcon(2);
    // QImage wraps the bytes without copying them, so `bitmap` has to live until the image is
    // saved. A line is 32 * 4 = 128 bytes.
    const QImage image(bitmap.bgra.data(), 32, 32, 32 * 4, QImage::Format_ARGB32);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    bool done = false;
    // The icon is handed over as base64 text of a PNG, encoded in memory.
    startDetached(storeSamples(container.notifier(splitTunnelingProvider), png.toBase64().toStdString(), done),
                  "split tunnelling samples");
    // Returns to the caller after the wait, so the pictures that follow find the samples in place.
    waitFor(done);
}

void shootSplitTunnelingExtras(Navigator& navigator, QWidget& window, const std::function<void(const QString&)>& shoot) {
    navigator.go("/split-tunneling/apps");
    settle();
    // Started without waiting for its result, since the dialog has to stay open for the picture;
    // closeTop ends it afterwards.
    startDetached(_showApplyImmediatelyWarning(&window), "sample warning");
    settle();
    shoot("split-tunneling-apply-warning");
    DialogRoute::closeTop(&window);
    navigator.go("/split-tunneling/site-list");
    settle();
    startDetached(_showAddSiteDialog(&window), "sample add site");
    settle();
    shoot("split-tunneling-add-site");
    DialogRoute::closeTop(&window);
    settle();
    startDetached(navigator.pushPage(new WindowsAppPickerScreen(navigator.context()), "WindowsAppPickerScreen"),
                  "sample picker");
    settle();
    shoot("windows-app-picker");
    navigator.pop();
    startDetached(navigator.pushPage(new InstalledAppPickerScreen(navigator.context(), {"steam.exe"}),
                                     "InstalledAppPickerScreen"),
                  "sample picker");
    settle();
    shoot("installed-app-picker");
    navigator.pop();
    settle();
}

void shootSplitTunnelingStates(Navigator& navigator, ProviderContainer& container, QWidget& window,
                               const std::function<void(const QString&)>& shoot) {
    // A row of each list selected by a click on its name (the second row:
    // one with a picture in the application list).
    for (const auto& [location, name] :
         {std::pair{"/split-tunneling/app-list/all", "split-tunneling-apps-selected"},
          std::pair{"/split-tunneling/site-list", "split-tunneling-sites-selected"}}) {
        navigator.go(location);
        settle();
        const QList<BypassListRow*> rows = shownRows(navigator);
        if (rows.isEmpty()) {
            std::fprintf(stderr, "tovra_screens: no rows at %s\n", location);
            // A list without rows costs only its own picture; the other list is still tried.
            continue;
        }
        // Takes index 1, or 0 when there is a single row. The list is not empty at this point, so
        // the index is never negative.
        click(rows[std::min<qsizetype>(1, rows.size() - 1)]->findChild<QWidget*>("RowText"));
        settle();
        shoot(name);
    }

    // The add-site window with an address typed: its "X" and the add button.
    startDetached(_showAddSiteDialog(&window), "sample add site");
    settle();
    // Stays null when no visible field is found; the picture is then skipped, while the closing
    // below still runs.
    QLineEdit* field = nullptr;
    // Closed windows wait for the loop to delete them: the shown one.
    for (auto* candidate : window.findChildren<QLineEdit*>("SiteField"))
        if (candidate->isVisible()) field = candidate;
    if (field) {
        field->setFocus();
        field->setText(QStringLiteral("https://www.example.org/news"));
        settle();
        shoot("split-tunneling-add-site-typed");
    }
    DialogRoute::closeTop(&window);
    settle();

    // The application picker while the programs are being listed, with
    // none listed, and with a search that finds nothing.
    navigator.go("/split-tunneling/app-list/all");
    settle();
    // Settles before returning, so the picker has had time to start its listing. The returned
    // pointer is used only until the matching pop.
    const auto openPicker = [&navigator] {
        auto* picker = new WindowsAppPickerScreen(navigator.context());
        startDetached(navigator.pushPage(picker, "WindowsAppPickerScreen"), "sample picker");
        settle();
        return picker;
    };
    listing = Listing::held;
    // A fresh, uncompleted result, on which list() suspends; this keeps the picker in its loading
    // state.
    heldListing = std::make_shared<PendingResult<bool>>();
    openPicker();
    shoot("windows-app-picker-loading");
    navigator.pop();
    listing = Listing::programs;
    // Lets the suspended listing run to its end. It is already past its check of `listing`, so the
    // change just above affects later listings only.
    heldListing->complete(true);
    settle();
    listing = Listing::none;
    openPicker();
    shoot("windows-app-picker-empty");
    navigator.pop();
    listing = Listing::programs;
    settle();
    WindowsAppPickerScreen* picker = openPicker();
    if (picker->searchField()) {
        // Typed, as a search is.
        for (const QChar letter : QStringLiteral("photoshop")) {
            // The letter travels as the event's text, with 0 as key code. Sending nine key presses
            // goes through the entry's own input handling, which setting the text directly would
            // bypass.
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
            QCoreApplication::sendEvent(picker->searchField()->entry(), &key);
        }
        settle();
        shoot("windows-app-picker-not-found");
    }
    navigator.pop();
    settle();

    // Both lists empty; the samples are stored again afterwards.
    const SplitTunnelingState state = container.read(splitTunnelingProvider);
    std::set<std::string> apps(state.bypassedApps.begin(), state.bypassedApps.end());
    apps.insert(state.routedApps.begin(), state.routedApps.end());
    std::set<std::string> sites(state.bypassedSites.begin(), state.bypassedSites.end());
    sites.insert(state.routedSites.begin(), state.routedSites.end());
    bool removed = false;
    startDetached(removeEverything(container.notifier(splitTunnelingProvider), std::move(apps), std::move(sites), removed),
                  "split tunnelling samples removed");
    // The pages are opened only after this wait, so that they are pictured without their entries.
    waitFor(removed);
    navigator.go("/split-tunneling/app-list/all");
    settle();
    shoot("split-tunneling-apps-empty");
    navigator.go("/split-tunneling/site-list");
    settle();
    shoot("split-tunneling-sites-empty");
    storeSplitTunnelingSamples(container);
    navigator.go("/home");
    settle();
}

}  // namespace tovra
