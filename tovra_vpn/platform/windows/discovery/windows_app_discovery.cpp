/*
 * Lists the programs that own visible windows and resolves a picked file to the executable to
 * route. The listing goes from process ids to image paths, drops shell programs and repeated file
 * names, sorts by label and only then fetches icons, each encoded to PNG in memory. Resolving
 * touches the disk only for a file named "update.exe", where the version-named folders beside it
 * are ranked by their numbers. Names are compared in lower case throughout, while the spelling
 * first found is what callers receive. Exceptions are logged and turned into an empty or fallback
 * result.
 */
#include "tovra_vpn/platform/windows/discovery/windows_app_discovery.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "platform/error_text.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace tovra {

namespace {

constexpr const char* kTag = "SplitTun";

// Entries must be lower case, because both lookups lower-case the name before searching; a
// mixed-case entry would never match.
const std::set<QString>& excludedShellExes() {
    static const std::set<QString> names = {
        "explorer.exe",       "applicationframehost.exe", "textinputhost.exe",
        "searchhost.exe",     "searchui.exe",             "searchapp.exe",
        "startmenuexperiencehost.exe", "shellexperiencehost.exe", "systemsettings.exe",
        "lockapp.exe",        "widgets.exe",              "widgetservice.exe",
    };
    return names;
}

QString backslashed(const QString& path) {
    QString out = path;
    out.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return out;
}

// With no separator lastIndexOf gives -1, so the cut starts at 0 and the whole name comes back.
// "C:/Apps/Foo.exe" and "C:\Apps\Foo.exe" both give "Foo.exe".
QString _baseName(const QString& path) {
    const QString normal = backslashed(path);
    return normal.mid(normal.lastIndexOf(QLatin1Char('\\')) + 1);
}

QString _dirName(const QString& path) {
    const QString normal = backslashed(path);
    const qsizetype last = normal.lastIndexOf(QLatin1Char('\\'));
    return last < 0 ? normal : normal.left(last);
}

// The folder in a form this system's file functions take.
QString onDisk(const QString& path) {
    QString out = path;
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

// "app-1.10.2" gives {1, 10, 2}. A run too long for 64 bits is clamped to the largest value
// instead of being dropped, so it ranks as very new and the later runs keep their positions.
std::vector<qint64> digitRuns(const QString& name) {
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    std::vector<qint64> runs;
    for (auto match = digits.globalMatch(name); match.hasNext();) {
        bool ok = false;
        const qint64 value = match.next().captured().toLongLong(&ok);
        runs.push_back(ok ? value : std::numeric_limits<qint64>::max());
    }
    return runs;
}

// The folder holding the launcher supplies the expected program name: for "C:\Apps\Foo\Update.exe"
// it looks for "foo.exe" inside the "app-" folders of "C:\Apps\Foo". Gives nothing when the folder
// is absent, has no such subfolder, or none of them holds a usable executable.
std::optional<QString> _resolveSquirrelExe(const QString& launcherPath) {
    const QDir root(onDisk(_dirName(launcherPath)));
    if (!root.exists()) return std::nullopt;
    const QString appName = root.dirName().toLower();

    QStringList folders;
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
        if (entry.toLower().startsWith(QLatin1String("app-"))) folders << entry;
    if (folders.isEmpty()) return std::nullopt;
    // Descending order, so "app-1.10.0" precedes "app-1.9.3" because 10 > 9; a plain text sort
    // would reverse them.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString& a, const QString& b) { return _compareVersion(a, b) > 0; });

    // An older version is tried only when the newer folder yields no executable at all, such as
    // one left empty.
    for (const QString& folder : folders) {
        const QDir dir(root.filePath(folder));
        QStringList exes;
        for (const QString& entry : dir.entryList(QDir::Files, QDir::Unsorted))
            if (entry.toLower().endsWith(QLatin1String(".exe"))) exes << entry;
        for (const QString& exe : exes)
            if (exe.toLower() == appName + ".exe") return QDir::toNativeSeparators(dir.filePath(exe));
        // Fallback when no file carries the folder's name: the first executable that is not an
        // updater, crash reporter or helper, in the order the directory lists them.
        for (const QString& exe : exes) {
            const QString lower = exe.toLower();
            if (lower != "update.exe" && !lower.contains("crashpad") && !lower.contains("helper") &&
                !lower.contains("squirrel"))
                return QDir::toNativeSeparators(dir.filePath(exe));
        }
    }
    return std::nullopt;
}

}  // namespace

bool isExcludedShellExe(const QString& exeName) { return excludedShellExes().count(exeName.toLower()) > 0; }

QString _labelFromExe(const QString& fileName) {
    QString label = fileName;
    if (label.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) label.chop(4);
    // Chopping ".exe" leaves nothing, so the untouched name serves as the label instead of a blank
    // entry.
    if (label.isEmpty()) return fileName;
    return label.left(1).toUpper() + label.mid(1);
}

// Text between the numbers is ignored. "app-1.2" against "app-1.2.1" agrees on 1 and 2, then gives
// -1 for having fewer runs; by the same rule "1.2" is older than "1.2.0", not equal to it.
int _compareVersion(const QString& a, const QString& b) {
    const auto left = digitRuns(a);
    const auto right = digitRuns(b);
    const size_t shorter = std::min(left.size(), right.size());
    for (size_t i = 0; i < shorter; ++i)
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

std::optional<QByteArray> _encodePng(const std::vector<std::uint8_t>& bgra, int width, int height) {
    // The factors are widened before multiplying so the product is not computed in int. A 32 x 32
    // icon must bring exactly 4096 bytes, because QImage reads the buffer by these dimensions
    // without knowing its length.
    if (width <= 0 || height <= 0 || bgra.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return std::nullopt;
    // BGRA bytes in memory are ARGB32 words on a little-endian machine.
    const QImage image(bgra.data(), width, height, width * 4, QImage::Format_ARGB32);
    // The image borrows the pixels of `bgra` instead of copying them, which works because encoding
    // ends before this function returns.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    return png;
}

// Path and probe are taken by value, so the coroutine frame owns them and does not depend on the
// caller's objects.
QCoro::Task<std::optional<QByteArray>> extractWindowsExeIconPng(QString path, WindowsAppProbe probe) {
    try {
        const auto icon = probe.exeIcon(path.toStdString());
        if (!icon) co_return std::nullopt;
        co_return _encodePng(icon->bgra, icon->width, icon->height);
    } catch (...) {
        AppLogger::warning("extractWindowsExeIconPng failed: " + outsideText(errorText(std::current_exception())),
                           kTag);
    }
    co_return std::nullopt;
}

QCoro::Task<std::vector<WindowsRunningApp>> listRunningWindowsApps(WindowsAppProbe probe) {
    try {
        // The map is ordered by key, so the order in which programs were first seen is kept
        // separately.
        std::vector<QString> order;
        std::map<QString, WindowsRunningApp> byName;
        for (const std::uint32_t pid : probe.visibleAppPids()) {
            const auto image = probe.processImagePath(pid);
            // A process whose path cannot be had is skipped; the rest of the list is still built.
            if (!image) continue;
            const QString path = QString::fromStdString(*image);
            const QString exeName = _baseName(path);
            const QString key = exeName.toLower();
            // Only the file name counts, not the folder: "C:\A\Foo.exe" and "D:\B\foo.exe" share
            // the key "foo.exe", and the one seen first stays.
            if (excludedShellExes().count(key) || byName.count(key)) continue;
            order.push_back(key);
            byName.emplace(key, WindowsRunningApp{exeName, path, _labelFromExe(exeName), std::nullopt});
        }
        std::vector<WindowsRunningApp> apps;
        for (const QString& key : order) apps.push_back(byName.at(key));
        std::stable_sort(apps.begin(), apps.end(), [](const WindowsRunningApp& a, const WindowsRunningApp& b) {
            return a.label.toLower() < b.label.toLower();
        });
        // Icons are fetched one after another, once duplicates are gone. A failed extraction is
        // handled inside the call and leaves that entry's icon empty, so it does not cost the
        // whole list.
        for (WindowsRunningApp& app : apps) app.icon = co_await extractWindowsExeIconPng(app.path, probe);
        co_return apps;
    } catch (...) {
        AppLogger::warning("listRunningWindowsApps failed: " + outsideText(errorText(std::current_exception())), kTag);
    }
    co_return std::vector<WindowsRunningApp>{};
}

// The launcher name is matched without regard to case. When no versioned program is found, or the
// search throws, control falls through to the last line and the picked file is returned unchanged.
ResolvedWindowsApp resolveWindowsApp(const QString& path) {
    const QString base = _baseName(path);
    if (base.toLower() == QLatin1String("update.exe")) {
        try {
            if (const auto found = _resolveSquirrelExe(path)) return {_baseName(*found), *found};
        } catch (...) {
            AppLogger::warning("resolveWindowsApp failed: " + outsideText(errorText(std::current_exception())), kTag);
        }
    }
    return {base, path};
}

}  // namespace tovra
