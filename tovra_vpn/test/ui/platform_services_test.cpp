#include "tovra_vpn/presentation/common/platform/local_deep_link_receiver.h"
#include "tovra_vpn/presentation/common/platform/qt_tray_service.h"
#include "tovra_vpn/presentation/common/platform/qt_window_service.h"
#include "tovra_vpn/presentation/common/ui_clock.h"
#include "support/run_task.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

QString uniqueChannel() { return "tovra-test-" + QUuid::createUuid().toString(QUuid::Id128).left(12); }

TEST(LinkFromArguments, TakesOnlyTheFirstArgumentAndOnlyAsALink) {
    struct Case {
        std::vector<const char*> argv;
        std::optional<QString> link;
    };
    const Case cases[] = {
        {{"tovra"}, std::nullopt},
        {{"tovra", "virerovu://auth#code=1"}, QString("virerovu://auth#code=1")},
        {{"tovra", "https://host/add-key?key=a%20b"}, QString("https://host/add-key?key=a%20b")},
        {{"tovra", "-platform"}, std::nullopt},
        {{"tovra", "-style=fusion", "virerovu://auth#code=1"}, std::nullopt},
        {{"tovra", ""}, std::nullopt},
        {{"tovra", "not a link"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
        const auto link = linkFromArguments(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(link.has_value(), c.link.has_value()) << c.argv.back();
        if (link) {
            EXPECT_EQ(link->toString(QUrl::FullyEncoded), *c.link);
        }
    }
}

TEST(LocalDeepLinkReceiver, ALaterStartHandsItsLinkToTheRunningOne) {
    const QString channel = uniqueChannel();
    LocalDeepLinkReceiver running(channel, QUrl("virerovu://first"));
    ASSERT_TRUE(running.listen());
    EXPECT_EQ(running.takeInitialLink(), QUrl("virerovu://first"));
    EXPECT_EQ(running.takeInitialLink(), std::nullopt);
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    QSignalSpy activations(&running, &LocalDeepLinkReceiver::activationRequested);

    bool handed = false;
    QTimer::singleShot(0, [&] { handed = LocalDeepLinkReceiver::handOver(channel, QUrl("virerovu://auth#code=x")); });
    EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
    EXPECT_TRUE(handed);
    EXPECT_EQ(links.at(0).at(0).toUrl(), QUrl("virerovu://auth#code=x"));
    EXPECT_EQ(activations.count(), 1);

    // A start without a link only brings the window forward.
    QTimer::singleShot(0, [&] { LocalDeepLinkReceiver::handOver(channel, std::nullopt); });
    EXPECT_TRUE(runLoopUntil([&] { return activations.count() == 2; }));
    EXPECT_EQ(links.count(), 1);
}

TEST(LocalDeepLinkReceiver, NobodyListeningMeansThisProcessRuns) {
    EXPECT_FALSE(LocalDeepLinkReceiver::handOver(uniqueChannel(), QUrl("virerovu://x"), 200ms));
}

TEST(LocalDeepLinkReceiver, UnreadableAndOverlongLinksAreIgnoredButStillActivate) {
    const QString channel = uniqueChannel();
    LocalDeepLinkReceiver running(channel, std::nullopt);
    ASSERT_TRUE(running.listen());
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    QSignalSpy activations(&running, &LocalDeepLinkReceiver::activationRequested);
    const auto send = [&](const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(channel);
        if (!socket.waitForConnected(2000)) return;
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
        // Leave the channel open until the receiver has read it.
        runLoopUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 2s);
    };
    send("no scheme here\n");
    send(QByteArray(LocalDeepLinkReceiver::kMaxLinkBytes + 10, 'a') + "\n");
    send("virerovu://" + QByteArray(LocalDeepLinkReceiver::kMaxLinkBytes + 10, 'a'));
    EXPECT_TRUE(runLoopUntil([&] { return activations.count() >= 2; }));
    runLoopFor(20ms);
    EXPECT_EQ(links.count(), 0);
}

TEST(LocalDeepLinkReceiver, AChannelLeftByACrashedProcessIsTakenOver) {
    const QString channel = uniqueChannel();
    // A bound socket file that nobody listens on, as a crash leaves it.
    const QByteArray path = QFile::encodeName(QDir::tempPath() + "/" + channel);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(path)));

    LocalDeepLinkReceiver next(channel, std::nullopt);
    ASSERT_TRUE(next.listen());
    QSignalSpy links(&next, &DeepLinkReceiver::linkReceived);
    QTimer::singleShot(0, [&] { LocalDeepLinkReceiver::handOver(channel, QUrl("virerovu://after")); });
    EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
}

// The real client started a second time.
class SecondInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    QString channel() const {
        // The channel the client derives from its home folder.
        qputenv("HOME", home.path().toUtf8());
        const QString name = LocalDeepLinkReceiver::defaultChannelName();
        qputenv("HOME", original);
        return name;
    }
    int runClient(const QStringList& arguments, const QByteArray& platform = "offscreen") {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        if (platform.isEmpty()) env.remove("QT_QPA_PLATFORM");
        else env.insert("QT_QPA_PLATFORM", QString::fromUtf8(platform));
        client.setProcessEnvironment(env);
        client.start(TOVRA_CLIENT_EXE, arguments);
        if (!client.waitForStarted(10000)) return -100;
        runLoopUntil([&] { return client.state() == QProcess::NotRunning; }, 30s);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
            return -200;
        }
        return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -300;
    }

    QTemporaryDir home;
    QByteArray original = qgetenv("HOME");
};

TEST_F(SecondInstanceTest, HandsItsLinkToTheRunningClientAndEndsWithZero) {
    LocalDeepLinkReceiver running(channel(), std::nullopt);
    ASSERT_TRUE(running.listen());
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    EXPECT_EQ(runClient({"virerovu://auth#code=abc"}), 0);
    EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
    EXPECT_EQ(links.at(0).at(0).toUrl(), QUrl("virerovu://auth#code=abc"));
    // Nothing of the client ran: no log was started in its home.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("data")));
}

TEST_F(SecondInstanceTest, QtOptionsOnTheCommandLineDoNotReachQt) {
    LocalDeepLinkReceiver running(channel(), std::nullopt);
    ASSERT_TRUE(running.listen());
    QSignalSpy activations(&running, &LocalDeepLinkReceiver::activationRequested);
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    // Qt would fail on a platform plugin that does not exist.
    EXPECT_EQ(runClient({"-platform", "no-such-platform", "-plugin", "evil"}), 0);
    EXPECT_TRUE(runLoopUntil([&] { return activations.count() == 1; }));
    EXPECT_EQ(links.count(), 0);
}

TEST(QtWindowService, APreventedCloseOnlyAsksAndTheWindowStays) {
    QWidget window;
    QtWindowService service(&window);
    window.show();
    QSignalSpy asked(&service, &WindowService::closeRequested);
    service.setPreventClose(true);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(window.isVisible());
    service.setPreventClose(false);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked.count(), 1);
}

TEST(QtWindowService, AppliesSizeTitleAndMinimumSize) {
    QWidget window;
    QtWindowService service(&window);
    service.ensureInitialized();
    service.setSize(QSize(393, 752));
    service.setMinimumSize(QSize(393, 600));
    service.setTitle("Tovra VPN");
    service.show();
    EXPECT_EQ(window.size(), QSize(393, 752));
    EXPECT_EQ(window.minimumSize(), QSize(393, 600));
    EXPECT_EQ(window.windowTitle(), "Tovra VPN");
    EXPECT_TRUE(window.isVisible());
}

TEST(QtTrayService, WithoutASystemTrayEveryCallDoesNothing) {
    QtTrayService tray;
    if (tray.isAvailable()) GTEST_SKIP() << "this desktop has a tray";
    tray.setIcon("/nonexistent/app_icon.ico");
    tray.setToolTip("Tovra VPN");
    tray.setContextMenu({{1, "toggle", "connect"}, {0, {}, {}, true, false}, {2, "quit", "quit"}});
    tray.popUpContextMenu();
    tray.destroy();
    SUCCEED();
}

// A desktop whose tray starts after the client: what the client asked of the
// icon while there was no tray is shown once the tray is there.
TEST(QtTrayService, ATrayThatAppearsLaterGetsTheIconTipAndMenuAskedBefore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString iconPath = dir.filePath("app_icon.png");
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(iconPath));

    ManualUiClock clock;
    bool trayThere = false;
    int probes = 0;
    QtTrayService tray(clock, [&] {
        ++probes;
        return trayThere;
    });
    EXPECT_FALSE(tray.isAvailable());
    tray.setIcon(iconPath);
    tray.setToolTip("Tovra VPN");
    tray.setContextMenu({{1, "toggle", "connect"}, {0, {}, {}, true, false}, {2, "quit", "quit"}});
    EXPECT_EQ(tray.icon(), nullptr);
    // Still none after a long while: the client keeps looking.
    clock.advance(10min);
    EXPECT_FALSE(tray.isAvailable());
    EXPECT_EQ(tray.icon(), nullptr);
    EXPECT_GT(probes, 10);

    QSignalSpy appeared(&tray, &TrayService::availableChanged);
    trayThere = true;
    clock.advance(QtTrayService::kProbeInterval);
    EXPECT_TRUE(tray.isAvailable());
    EXPECT_EQ(appeared.count(), 1);
    ASSERT_NE(tray.icon(), nullptr);
    EXPECT_EQ(tray.icon()->toolTip(), "Tovra VPN");
    EXPECT_FALSE(tray.icon()->icon().isNull());
    ASSERT_NE(tray.menu(), nullptr);
    QStringList labels;
    for (QAction* action : tray.menu()->actions())
        labels << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(labels, (QStringList{"connect", "-", "quit"}));
    // Found once, it is not looked for again.
    const int seen = probes;
    clock.advance(10min);
    EXPECT_EQ(probes, seen);
    EXPECT_EQ(clock.pendingCount(), 0);

    // Later changes reach the icon at once.
    tray.setToolTip("Tovra VPN 2");
    EXPECT_EQ(tray.icon()->toolTip(), "Tovra VPN 2");
    tray.destroy();
    EXPECT_EQ(tray.icon(), nullptr);
}

TEST(QtTrayService, ADestroyedTrayIsNotLookedForAgain) {
    ManualUiClock clock;
    bool trayThere = false;
    QtTrayService tray(clock, [&] { return trayThere; });
    tray.setToolTip("Tovra VPN");
    tray.destroy();
    trayThere = true;
    clock.advance(10min);
    EXPECT_EQ(tray.icon(), nullptr);
}

}  // namespace
}  // namespace tovra::test
