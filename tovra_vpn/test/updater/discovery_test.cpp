// Application discovery: the listing over a table of processes, labels,
// icons to PNG with their transparency, and the launcher rule on a real
// folder tree.
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/testing/log_sinks_scope.h"
#include "tovra_vpn/platform/windows/discovery/installed_apps_source_windows.h"
#include "tovra_vpn/platform/windows/discovery/windows_app_discovery.h"
#include "tovra_vpn/platform/windows/win32/icon_pixels.h"
#include "tovra_vpn/presentation/providers/installed_apps_source_provider.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>

namespace tovra {
namespace {

using test::runTask;

// Feeds the listing from a table instead of real windows. It records the log lines and the icon
// requests, because some rules show only there: which failures are logged, and how many icons are
// fetched.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps only tag and message; the two remaining arguments are ignored, so the tests
        // compare against "tag: message".
        _logs.emplace([this](std::string_view tag, std::string_view message, std::string_view, std::string_view) {
            _log.push_back(std::string(tag) + ": " + std::string(message));
        });
    }
    // The sink writes into _log, which is destroyed before _logs because it is declared after it.
    // Ending the scope here keeps a late message from reaching a destroyed vector.
    void TearDown() override { _logs.reset(); }

    // Processes in window order: pid -> image path (none: cannot be opened).
    WindowsAppProbe probe(std::vector<std::pair<std::uint32_t, std::optional<std::string>>> processes) {
        WindowsAppProbe result;
        // The process table is copied into the lambdas, so the probe can be used after this
        // function returns. The icon function is different: it points to the fixture.
        result.visibleAppPids = [processes] {
            std::vector<std::uint32_t> pids;
            for (const auto& process : processes) pids.push_back(process.first);
            return pids;
        };
        // An unknown pid and a process listed without a path give the same empty result. If a pid
        // occurs twice, its first entry is used.
        result.processImagePath = [processes](std::uint32_t pid) -> std::optional<std::string> {
            for (const auto& process : processes)
                if (process.first == pid) return process.second;
            return std::nullopt;
        };
        result.exeIcon = [this](const std::string& path) -> std::optional<win32::IconBitmap> {
            // Recorded before the outcome is chosen, so failed requests count too. The path picks
            // the outcome: "noicon" gives no icon, "throws" raises an error, any other gives one
            // opaque red pixel in blue, green, red, alpha order.
            _iconsAsked.push_back(path);
            if (path.find("noicon") != std::string::npos) return std::nullopt;
            if (path.find("throws") != std::string::npos) throw std::runtime_error("icon broke");
            return win32::IconBitmap{1, 1, {0, 0, 255, 255}};
        };
        return result;
    }

    std::optional<LogSinksScope> _logs;
    std::vector<std::string> _log;
    std::vector<std::string> _iconsAsked;
};

// Joins name and label into one string, so a whole list, order included, is compared at once.
std::vector<std::string> names(const std::vector<WindowsRunningApp>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.exeName.toStdString() + "|" + app.label.toStdString());
    return out;
}

TEST_F(DiscoveryTest, ListingDedupesFiltersAndSorts) {
    const auto apps = runTask(listRunningWindowsApps(probe({
        {10, R"(C:\Program Files\Beta\beta.exe)"},
        {11, R"(C:\Tools\alpha.exe)"},
        {12, std::nullopt},                           // elevated: skipped
        {13, R"(C:\Other\Alpha.EXE)"},                // same executable in other case
        {14, R"(C:\Windows\Explorer.EXE)"},           // shell program
        {15, R"(C:\Windows\SystemApps\SearchHost.exe)"},
        {16, "C:/Forward/slashes/gamma.exe"},
        {17, "bare.exe"},
        {10, R"(C:\Program Files\Beta\beta.exe)"},   // a second window of one process
    })));
    EXPECT_EQ(names(apps), (std::vector<std::string>{"alpha.exe|Alpha", "bare.exe|Bare", "beta.exe|Beta", "gamma.exe|Gamma"}));
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(apps[0].path, R"(C:\Tools\alpha.exe)") << "the first window's process wins";
    EXPECT_EQ(apps[3].path, "C:/Forward/slashes/gamma.exe") << "the path as read";
    for (const auto& app : apps) ASSERT_TRUE(app.icon.has_value());
    // Icons are fetched after filtering and removing duplicates: nine entries, four requests.
    EXPECT_EQ(_iconsAsked.size(), 4u) << "one icon per listed application";
}

TEST_F(DiscoveryTest, EveryShellProgramIsLeftOutWhateverItsCase) {
    const std::vector<std::string> shell = {
        "explorer.exe", "ApplicationFrameHost.exe", "TextInputHost.exe", "SearchHost.exe",
        "SearchUI.exe", "SearchApp.exe", "StartMenuExperienceHost.exe", "ShellExperienceHost.exe",
        "SystemSettings.exe", "LockApp.exe", "Widgets.exe", "WidgetService.exe"};
    std::vector<std::pair<std::uint32_t, std::optional<std::string>>> processes;
    std::uint32_t pid = 100;
    // Each program gets its own pid, so none can vanish as a second window of the same process.
    // The ordinary program added afterwards shows that the listing itself still works.
    for (const auto& name : shell) processes.push_back({pid++, R"(C:\Windows\)" + name});
    processes.push_back({pid++, R"(C:\Apps\notepad.exe)"});
    EXPECT_EQ(names(runTask(listRunningWindowsApps(probe(processes)))), std::vector<std::string>{"notepad.exe|Notepad"});
    for (const auto& name : shell) EXPECT_TRUE(isExcludedShellExe(QString::fromStdString(name))) << name;
    // The whole name must match; sharing a beginning with a shell program is not enough.
    EXPECT_FALSE(isExcludedShellExe("explorer2.exe"));
}

// A missing icon never removes the application. No icon is an ordinary result and stays silent,
// while a thrown error is caught for that application alone and logged.
TEST_F(DiscoveryTest, IconFailuresLeaveTheAppWithoutIcon) {
    const auto apps = runTask(listRunningWindowsApps(probe({{1, R"(C:\a\noicon.exe)"}, {2, R"(C:\a\throws.exe)"}})));
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_FALSE(apps[0].icon.has_value());
    EXPECT_FALSE(apps[1].icon.has_value());
    EXPECT_EQ(_log, std::vector<std::string>{"SplitTun: extractWindowsExeIconPng failed: icon broke"})
        << "only a thrown error is logged";
}

TEST_F(DiscoveryTest, FailedEnumerationGivesAnEmptyList) {
    WindowsAppProbe failing = probe({});
    // Only the enumeration is replaced. Its error must be caught inside the listing, so the caller
    // gets an empty list and the log line is the sole sign of the failure.
    failing.visibleAppPids = []() -> std::vector<std::uint32_t> { throw std::runtime_error("EnumWindows failed"); };
    EXPECT_TRUE(runTask(listRunningWindowsApps(failing)).empty());
    EXPECT_EQ(_log, std::vector<std::string>{"SplitTun: listRunningWindowsApps failed: EnumWindows failed"});
}

// The source keeps the order of the listing, not that of the windows: zeta comes first in the
// table and last in the result. The id keeps the file name's case.
TEST_F(DiscoveryTest, SourceMapsRunningAppsInOrder) {
    const InstalledAppsSourceWindows source(probe({{1, R"(C:\b\zeta.exe)"}, {2, R"(C:\b\Eta.exe)"}}));
    const auto apps = runTask(source.list());
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].id, "Eta.exe");
    EXPECT_EQ(apps[0].label, "Eta");
    EXPECT_EQ(apps[1].id, "zeta.exe");
    EXPECT_TRUE(apps[1].icon.has_value());
}

TEST_F(DiscoveryTest, ProviderGivesOneConstantSource) {
    ProviderContainer container;
    const auto first = container.read(installedAppsSourceProvider);
    ASSERT_TRUE(first);
    // A second, separate container gives the same pointer, so the source is shared between
    // containers and not built for each.
    EXPECT_EQ(first, ProviderContainer().read(installedAppsSourceProvider));
    // This source does not use the fake probe, so the result depends on the machine that runs the
    // test.
    EXPECT_TRUE(runTask(first->list()).empty()) << "this machine shows no Windows windows";
}

// One ".exe" is removed in either case, then the first letter is raised: "app.exe.exe" gives
// "App.exe". A name that is nothing but the extension stays whole, as removing it would leave an
// empty label.
TEST(DiscoveryLabels, LabelFromExe) {
    const std::pair<const char*, const char*> rows[] = {
        {"notepad.exe", "Notepad"}, {"7zFM.EXE", "7zFM"}, {".exe", ".exe"}, {".EXE", ".EXE"},
        {"code", "Code"},           {"app.exe.exe", "App.exe"}, {"éditeur.exe", "Éditeur"}, {"", ""},
    };
    for (const auto& [name, label] : rows)
        EXPECT_EQ(_labelFromExe(QString::fromUtf8(name)).toStdString(), label) << name;
}

// Parts are compared as numbers, so 10 is above 9 although it sorts lower as text. When the shared
// parts are equal the longer version wins, as 1.2.0 does over 1.2, and letter case does not count.
TEST(DiscoveryLabels, VersionComparison) {
    EXPECT_GT(_compareVersion("app-1.2.10", "app-1.2.9"), 0);
    EXPECT_LT(_compareVersion("app-1.2.9", "app-1.2.10"), 0);
    EXPECT_GT(_compareVersion("app-1.2.0", "app-1.2"), 0);
    EXPECT_EQ(_compareVersion("app-1.2", "App-1.2"), 0);
    
    EXPECT_LT(_compareVersion("app-2.0.0", "app-10"), 0);
    EXPECT_EQ(_compareVersion("app-", "app-"), 0);
    // Twenty nines exceed the range of 64-bit integers, yet the result must still order them above
    // 1.
    EXPECT_GT(_compareVersion("app-99999999999999999999", "app-1"), 0) << "huge numbers do not throw";
}

TEST(DiscoveryIcons, MaskGivesTransparencyWhenThereIsNoAlpha) {
    // Two pixels, no alpha: the mask makes the first opaque, the second transparent.
    std::vector<std::uint8_t> colour = {1, 2, 3, 0, 4, 5, 6, 0};
    // The mask has four bytes per pixel like the colours: 0 marks an opaque pixel, 255 a
    // transparent one. Only the alpha bytes of the colour data change.
    const std::vector<std::uint8_t> mask = {0, 0, 0, 0, 255, 255, 255, 0};
    win32::applyMaskAlpha(colour, &mask, 2, 1);
    EXPECT_EQ(colour, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 0}));

    std::vector<std::uint8_t> noMask = {1, 2, 3, 0, 4, 5, 6, 0};
    win32::applyMaskAlpha(noMask, nullptr, 2, 1);
    EXPECT_EQ(noMask, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255})) << "no mask: fully opaque";

    // A single alpha value other than zero, here the 7, makes the image count as having its own.
    // The first pixel then stays at 0, although the mask would have made it 255.
    std::vector<std::uint8_t> ownAlpha = {1, 2, 3, 0, 4, 5, 6, 7};
    win32::applyMaskAlpha(ownAlpha, &mask, 2, 1);
    EXPECT_EQ(ownAlpha, (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 7})) << "its own alpha is kept";

    // Each side may be 1 to 512 pixels, both ends included, and one side out of range is enough to
    // refuse the icon.
    EXPECT_TRUE(win32::iconSizeAccepted(512, 512));
    EXPECT_TRUE(win32::iconSizeAccepted(1, 1));
    EXPECT_FALSE(win32::iconSizeAccepted(513, 32));
    EXPECT_FALSE(win32::iconSizeAccepted(32, 513));
    EXPECT_FALSE(win32::iconSizeAccepted(0, 32));
}

TEST(DiscoveryIcons, PngKeepsColoursAndAlpha) {
    // Blue, green, red, alpha: opaque red, half-transparent green, transparent.
    const std::vector<std::uint8_t> bgra = {0, 0, 255, 255, 0, 255, 0, 128, 10, 20, 30, 0};
    const auto png = _encodePng(bgra, 3, 1);
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    // Converting to one fixed format makes the checks independent of the format the PNG reader
    // picks.
    const QImage image = QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(3, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 128);
    EXPECT_EQ(qGreen(image.pixel(1, 0)), 255);
    // Only the alpha is compared here, as the colour of a fully transparent pixel cannot be seen.
    EXPECT_EQ(qAlpha(image.pixel(2, 0)), 0);

    // The data has 12 bytes, but 2 by 1 pixels at 4 bytes need 8. In the next call the sizes agree
    // at zero, and an image without pixels is refused all the same.
    EXPECT_FALSE(_encodePng(bgra, 2, 1).has_value()) << "rows must fit the pixels exactly";
    EXPECT_FALSE(_encodePng({}, 0, 0).has_value());
}

class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
    // Creates the parent folders and an empty file, which is enough because the rule goes by names
    // and not by contents. The path is returned with native separators, so it can be compared
    // directly with a resolved one.
    QString make(const QString& relative) {
        const QString path = _dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // An ASSERT would not compile here: it returns without a value, and this function returns
        // a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return QDir::toNativeSeparators(path);
    }
    QTemporaryDir _dir;
};

// The folder 2.0.10 is chosen over 2.0.9 by number, and inside it Squirrel.exe is passed over for
// Foo.exe.
TEST_F(ResolveTest, LauncherResolvesToTheNewestVersionsProgram) {
    const QString launcher = make("Foo/Update.exe");
    make("Foo/app-2.0.9/Foo.exe");
    make("Foo/app-2.0.10/Squirrel.exe");
    const QString newest = make("Foo/app-2.0.10/Foo.exe");
    const ResolvedWindowsApp resolved = resolveWindowsApp(launcher);
    EXPECT_EQ(resolved.exeName, "Foo.exe");
    EXPECT_EQ(resolved.path, newest);
}

// The newest folder holds only an updater, a crash handler and a text file, none of which
// qualifies, so the search goes on to 2.5.0. The launcher is recognised in lower case as well.
TEST_F(ResolveTest, FolderWithoutAProgramFallsThroughToAnOlderOne) {
    const QString launcher = make("Bar/update.exe");
    make("Bar/app-3.0.0/Update.exe");
    make("Bar/app-3.0.0/crashpad_handler.exe");
    make("Bar/app-3.0.0/readme.txt");
    const QString older = make("Bar/app-2.5.0/bar-cli.exe");
    EXPECT_EQ(resolveWindowsApp(launcher), (ResolvedWindowsApp{"bar-cli.exe", older}));
}

// The accepted program need not be named after its folder: baz-main.exe is taken once the helper
// and the Squirrel program are ruled out.
TEST_F(ResolveTest, OtherNamesHelperAndSquirrelProgramsAreSkipped) {
    const QString launcher = make("Baz/Update.exe");
    make("Baz/app-1.0.0/BazHelper.exe");
    make("Baz/app-1.0.0/squirrel-setup.exe");
    const QString program = make("Baz/app-1.0.0/baz-main.exe");
    EXPECT_EQ(resolveWindowsApp(launcher).path, program);
}

TEST_F(ResolveTest, NothingQualifyingGivesTheLauncherItself) {
    const struct {
        const char* what;
        QStringList files;
    } rows[] = {
        {"no app- folders", {"Qux/Update.exe", "Qux/other/Qux.exe"}},
        {"only launchers and helpers", {"Qux/Update.exe", "Qux/app-1.0/Update.exe", "Qux/app-1.0/helper.exe"}},
        {"no executables", {"Qux/Update.exe", "Qux/app-1.0/Qux.dll"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one folder, so files from the row before must go, or they would take part
        // in this one.
        QDir(_dir.filePath("Qux")).removeRecursively();
        QString launcher;
        for (const QString& file : row.files) {
            const QString path = make(file);
            // The first file of each row is the launcher, so the order within a row matters.
            if (launcher.isEmpty()) launcher = path;
        }
        EXPECT_EQ(resolveWindowsApp(launcher), (ResolvedWindowsApp{"Update.exe", launcher}));
    }
}

TEST_F(ResolveTest, AnyOtherFileComesBackUnchanged) {
    // None of these files exists, so a name other than the launcher's is answered from the text
    // alone. The path keeps its slashes as given, and the name is cut after the last separator of
    // either kind.
    EXPECT_EQ(resolveWindowsApp(R"(C:\Program Files\Editor\editor.exe)"),
              (ResolvedWindowsApp{"editor.exe", R"(C:\Program Files\Editor\editor.exe)"}));
    EXPECT_EQ(resolveWindowsApp("C:/Mixed\\slashes/tool.exe"), (ResolvedWindowsApp{"tool.exe", "C:/Mixed\\slashes/tool.exe"}));
    EXPECT_EQ(resolveWindowsApp("plain.exe"), (ResolvedWindowsApp{"plain.exe", "plain.exe"}));
    // A launcher in a folder that does not exist stands for itself.
    EXPECT_EQ(resolveWindowsApp(R"(Z:\nowhere\Update.exe)"), (ResolvedWindowsApp{"Update.exe", R"(Z:\nowhere\Update.exe)"}));
}

}  // namespace
}  // namespace tovra
