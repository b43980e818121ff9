// The client on a desktop as a user has it: a virtual X display with a
// window manager that has a close action and a tray, the client's window
// closed to the tray and brought back by a click on its icon, again and
// again. Every helper program comes from scripts/packages.txt.
#include "standin_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPoint>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `check` until it holds or `limit` has passed.
bool waitUntil(const std::function<bool()>& check, std::chrono::milliseconds limit = 30s) {
    // Uses the steady clock, so a change of the system time does not move the deadline. The check
    // runs at least once, and one that blocks can overrun the limit by its own length.
    const auto end = Clock::now() + limit;
    for (;;) {
        if (check()) return true;
        if (Clock::now() > end) return false;
        QThread::msleep(100);
    }
}

// Builds a private desktop from separate processes: the X server first, then the window manager,
// then the tray, each waited for before the next step. All of them, and the client and the X
// tools, get their surroundings from `env`, which start() and x11() copy at the moment of the
// call.
class DesktopTray : public ::testing::Test {
protected:
    void SetUp() override {
        // Looks for all the programs up front, so a missing one is named here and does not show up
        // later as a timeout.
        for (const char* program : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(program).isEmpty())
                << program << " is missing: scripts/setup installs it (scripts/packages.txt)";
        }
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(home.filePath("runtime")));
        // A runtime folder has to be accessible to its owner alone; Qt complains about other
        // permissions.
        ASSERT_EQ(::chmod(QFile::encodeName(home.filePath("runtime")).constData(), 0700), 0);
        env = QProcessEnvironment::systemEnvironment();
        // These would lead the client away from the virtual display: to another Qt platform
        // plugin, to a Wayland session, or to the session bus, over which Qt may show its tray
        // icon without the X window that trayIcon() looks for.
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        // The sanitized client is ended at the end; its leaks are the suites' to judge.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");

        // With -displayfd the server picks a free display number and writes it to the given
        // descriptor, here its standard output, so parallel runs do not collide.
        QProcess& x = start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QString display;
        ASSERT_TRUE(waitUntil([&] {
            x.waitForReadyRead(100);
            // The number may arrive in pieces, so it is gathered until the newline: "99\n" becomes
            // ":99" below.
            display += QString::fromLatin1(x.readAllStandardOutput());
            return display.contains('\n');
        })) << "Xvfb gave no display";
        // Has to be set before the next start(), since a running process does not see later
        // changes to `env`.
        env.insert("DISPLAY", ":" + display.trimmed());
        start("openbox", {"--sm-disable"});
        // A running window manager sets this property on the root window; until then xprop's
        // answer has no "window id".
        ASSERT_TRUE(waitUntil([&] { return x11("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }))
            << "the window manager did not start";
        start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                         "--SetDockType", "true"});
        ASSERT_TRUE(waitUntil([&] { return !windows({"search", "--class", "trayer"}).isEmpty(); }))
            << "the tray did not start";
    }

    void TearDown() override {
        // Ends the processes in reverse order, the client before the tray and the window manager,
        // and the X server last, so none loses its display while still running.
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
            (*it)->kill();
            (*it)->waitForFinished(10000);
        }
    }

    QProcess& start(const QString& program, const QStringList& arguments) {
        // Held by pointer, so the returned reference stays valid when the vector grows.
        processes.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes.back();
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        // A program that does not start is recorded as a failure, but the caller goes on; the
        // waits after it then end the case.
        EXPECT_TRUE(process.waitForStarted(10000)) << program.toStdString();
        return process;
    }

    // What an X tool prints.
    QString x11(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        // A tool that hangs is killed after 20 seconds and whatever it printed is returned.
        // Callers look for a text in the output, so an empty answer reads as "not yet" to their
        // polling.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
        }
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    // One window id per line, in decimal, as xdotool prints them.
    QStringList windows(const QStringList& xdotoolSearch) {
        return x11("xdotool", xdotoolSearch).split('\n', Qt::SkipEmptyParts);
    }
    static QString hex(const QString& window) { return "0x" + QString::number(window.toULongLong(), 16); }

    // X calls a window viewable when it and all its ancestors are mapped.
    bool viewable(const QString& window) {
        return x11("xwininfo", {"-id", window}).contains("Map State: IsViewable");
    }
    bool active(const QString& window) {
        const QString line = x11("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).trimmed();
        // xprop ends its line with the id in hexadecimal while xdotool gives decimal, so they are
        // compared as numbers: 0x1e00007 equals 31457287.
        return line.section(' ', -1).toULongLong(nullptr, 16) == window.toULongLong();
    }
    // Normal state, and in the taskbar.
    bool shownNormally(const QString& window) {
        const QString properties = x11("xprop", {"-id", window, "WM_STATE", "_NET_WM_STATE"});
        return properties.contains("window state: Normal") && !properties.contains("_NET_WM_STATE_HIDDEN") &&
               !properties.contains("_NET_WM_STATE_SKIP_TASKBAR");
    }
    // All three are needed: a window can be on the screen and still lack the focus or its taskbar
    // entry.
    bool back(const QString& window) { return viewable(window) && shownNormally(window) && active(window); }
    QString describe(const QString& window) {
        return "viewable " + QString::number(viewable(window)) + ", active " + QString::number(active(window)) +
               ", " + x11("xprop", {"-id", window, "WM_STATE", "_NET_WM_STATE"}).simplified();
    }

    // The client's icon in the tray: a window of the client inside the tray's
    // (the innermost one when none names the client's class).
    QString trayIcon(const QString& clientClass) {
        // Ends up as the last window listed in the tray's tree and is the answer when no class
        // matches. It stays empty while the tray holds no window, which the caller polls on.
        QString innermost;
        for (const QString& tray : windows({"search", "--class", "trayer"})) {
            const QString tree = x11("xwininfo", {"-tree", "-id", tray});
            // Takes the lines that begin with an id after the indent; the root and parent lines
            // have words before theirs and do not match.
            static const QRegularExpression child(R"(^\s+(0x[0-9a-f]+))", QRegularExpression::MultilineOption);
            for (auto match = child.globalMatch(tree); match.hasNext();) {
                // Turned into decimal, the form the other helpers take.
                const QString id = QString::number(match.next().captured(1).toULongLong(nullptr, 16));
                if (x11("xprop", {"-id", id, "WM_CLASS"}).contains(clientClass)) return id;
                innermost = id;
            }
        }
        return innermost;
    }
    // Clicks the middle of `window`, or a point in it.
    void click(const QString& window, std::optional<QPoint> at = std::nullopt) {
        const QString geometry = x11("xdotool", {"getwindowgeometry", "--shell", window});
        // Reads one "NAME=digits" line of the geometry; a name that is not found gives 0.
        const auto value = [&](const char* name) {
            static const QRegularExpression line(R"(^(\w+)=(\d+)$)", QRegularExpression::MultilineOption);
            for (auto match = line.globalMatch(geometry); match.hasNext();) {
                const auto found = match.next();
                if (found.captured(1) == name) return found.captured(2).toInt();
            }
            return 0;
        };
        // The point is relative to the window and the window's position is added below: at X=443
        // with a width of 393, the middle is 443 + 196 = 639 on the screen.
        const QPoint point = at.value_or(QPoint(value("WIDTH") / 2, value("HEIGHT") / 2));
        x11("xdotool", {"mousemove", QString::number(value("X") + point.x()), QString::number(value("Y") + point.y()),
                        "click", "1"});
    }

    // Declared before the processes, so the folder is removed after the process objects are gone.
    QTemporaryDir home;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(DesktopTray, ATrayClickBringsTheClosedWindowBackEveryTime) {
    StandinProcess backend;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The client is a process of its own, so it gets the backend's certificate authority as a
    // file.
    QFile ca(folder.filePath("ca.pem"));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    for (const QSslCertificate& certificate : backend.authority()) ca.write(certificate.toPem());
    // Flushes the certificates to disk before the client can read them.
    ca.close();
    // Both variables must be in `env` before start() copies it.
    env.insert("TOVRA_LOCAL_BACKEND_PORT", QString::number(backend.port()));
    env.insert("TOVRA_LOCAL_BACKEND_CA", ca.fileName());
    start(TOVRA_CLIENT_LOCAL_EXE, {});
    QString window;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The pattern is anchored at both ends, so a window whose title merely contains the
            // name is not taken.
            const QStringList shown = windows({"search", "--onlyvisible", "--name", "^Tovra VPN$"});
            if (!shown.isEmpty()) window = shown.first();
            return !window.isEmpty();
        },
        120s))
        << "the client's window was not shown";
    ASSERT_TRUE(waitUntil([&] { return back(window); })) << describe(window).toStdString();
    // The executable's file name is what trayIcon() looks for in the window class.
    const QString clientClass = QFileInfo(TOVRA_CLIENT_LOCAL_EXE).fileName();
    QString icon;
    // Asked repeatedly, because the icon may be docked later than the window appears.
    ASSERT_TRUE(waitUntil([&] { return !(icon = trayIcon(clientClass)).isEmpty(); })) << "no icon in the tray";

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A click inside the window (beside the form), then the window manager's close.
        click(window, QPoint(3, 400));
        // The key press below names no window and goes to the one with the focus, so the client's
        // must be active first.
        ASSERT_TRUE(waitUntil([&] { return active(window); })) << describe(window).toStdString();
        x11("xdotool", {"key", "alt+F4"});
        ASSERT_TRUE(waitUntil([&] { return !viewable(window); })) << "still shown after the close";
        // A closed window stays in the tray.
        EXPECT_FALSE(waitUntil([&] { return viewable(window); }, 500ms)) << describe(window).toStdString();
        // The id found before the loop serves every round, so the icon has to remain the same X
        // window throughout.
        click(icon);
        // Not fatal: a round that fails is recorded, and the loop continues if the second click
        // below brings the window back.
        EXPECT_TRUE(waitUntil([&] { return back(window); })) << describe(window).toStdString();
        if (!back(window)) {
            // Left behind: a second click, so the next rounds still count.
            click(icon);
            ASSERT_TRUE(waitUntil([&] { return back(window); })) << describe(window).toStdString();
        }
    }
}

}  // namespace
}  // namespace tovra::test
