/*
 * Tests what ties the client to the desktop: the channel over which a later start hands its link
 * to the running one, the main window and the tray icon. A link goes from the command line through
 * handOver() and a local socket to a listening receiver, which emits signals that spies count.
 * Sender and receiver often share this thread, so waiting is done by running the event loop. Other
 * tests start a peer process under another user id or the real client, with environment variables
 * pointing at temporary folders. The tray tests use a manual clock and a replaceable probe.
 */
#include "tovra_vpn/presentation/common/platform/local_deep_link_receiver.h"
#include "tovra_vpn/presentation/common/platform/qt_tray_service.h"
#include "tovra_vpn/presentation/common/platform/qt_window_service.h"
#include "single_instance.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "testing/manual_clock.h"
#include "support/run_task.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// A fresh name for each test, so that tests and parallel runs do not meet on one channel. Twelve
// of the 32 hex digits are kept, since the path of a local socket has to be short.
QString uniqueChannel() { return "tovra-test-" + QUuid::createUuid().toString(QUuid::Id128).left(12); }

// Just the argument right after the program name is looked at: with an option in that place, a
// link behind it is not taken either.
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
        // The parser takes arguments as main() gets them, as non-const pointers, hence the cast.
        // No null pointer ends this list, so the count has to be right.
        std::vector<char*> argv;
        for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
        const auto link = linkFromArguments(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(link.has_value(), c.link.has_value()) << c.argv.back();
        if (link) {
            // Compared in encoded form, so the %20 of the third case has to survive unchanged.
            EXPECT_EQ(link->toString(QUrl::FullyEncoded), *c.link);
        }
    }
}

TEST(LocalDeepLinkReceiver, ALaterStartHandsItsLinkToTheRunningOne) {
    const QString channel = uniqueChannel();
    LocalDeepLinkReceiver running(channel, QUrl("virerovu://first"));
    ASSERT_TRUE(running.listen());
    // The link of this start is given out once; the second call finds none, so it cannot be acted
    // on twice.
    EXPECT_EQ(running.takeInitialLink(), QUrl("virerovu://first"));
    EXPECT_EQ(running.takeInitialLink(), std::nullopt);
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    QSignalSpy activations(&running, &LocalDeepLinkReceiver::activationRequested);

    bool handed = false;
    // Queued with a zero timer so that it runs inside the loop of runLoopUntil(), where the
    // receiver in the same thread gets its events.
    QTimer::singleShot(0, [&] { handed = LocalDeepLinkReceiver::handOver(channel, QUrl("virerovu://auth#code=x")); });
    EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
    EXPECT_TRUE(handed);
    EXPECT_EQ(links.at(0).at(0).toUrl(), QUrl("virerovu://auth#code=x"));
    // A link brings the window forward as well, so one hand-over gives one link and one
    // activation.
    EXPECT_EQ(activations.count(), 1);

    // A start without a link only brings the window forward.
    QTimer::singleShot(0, [&] { LocalDeepLinkReceiver::handOver(channel, std::nullopt); });
    EXPECT_TRUE(runLoopUntil([&] { return activations.count() == 2; }));
    EXPECT_EQ(links.count(), 1);
}

TEST(LocalDeepLinkReceiver, NobodyListeningMeansThisProcessRuns) {
    // False tells a start that it has to run itself. The short limit keeps the wait small.
    EXPECT_FALSE(LocalDeepLinkReceiver::handOver(uniqueChannel(), QUrl("virerovu://x"), 200ms));
}

TEST(LocalDeepLinkReceiver, UnreadableAndOverlongLinksAreIgnoredButStillActivate) {
    const QString channel = uniqueChannel();
    LocalDeepLinkReceiver running(channel, std::nullopt);
    ASSERT_TRUE(running.listen());
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    QSignalSpy activations(&running, &LocalDeepLinkReceiver::activationRequested);
    // Writes raw bytes to the socket, past handOver(), which takes a QUrl and so could not send
    // such input.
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
    // No newline ends this one: the receiver has to give up by length and cannot wait for the end
    // of the line.
    send("virerovu://" + QByteArray(LocalDeepLinkReceiver::kMaxLinkBytes + 10, 'a'));
    EXPECT_TRUE(runLoopUntil([&] { return activations.count() >= 2; }));
    // Gives a link that is still on its way time to arrive before the count of zero is taken.
    runLoopFor(20ms);
    EXPECT_EQ(links.count(), 0);
}

TEST(LocalDeepLinkReceiver, AChannelLeftByACrashedProcessIsTakenOver) {
    const QString channel = uniqueChannel();
    // A bound socket file that nobody listens on, as a crash leaves it.
    const QByteArray path = QFile::encodeName(QDir::tempPath() + "/" + channel);
    // A plain socket is used because closing it leaves its file in place, whereas a QLocalServer
    // removes the file when it closes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so a zero byte remains after the path; the zeroed structure supplies it.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(path)));

    LocalDeepLinkReceiver next(channel, std::nullopt);
    // The old file would make a plain bind fail with the address in use, so listen() has to clear
    // it first.
    ASSERT_TRUE(next.listen());
    QSignalSpy links(&next, &DeepLinkReceiver::linkReceived);
    // A successful listen() alone does not show that the name leads to the new receiver; a link
    // that arrives does.
    QTimer::singleShot(0, [&] { LocalDeepLinkReceiver::handOver(channel, QUrl("virerovu://after")); });
    EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
}

// Another local user (the peer program under uid 65534) on the link
// channel. The tests run as root here; elsewhere they are skipped.
class LinkChannelPeers : public ::testing::Test {
protected:
    static constexpr int kOtherUid = 65534;

    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process of another user";
        ASSERT_TRUE(shared.isValid());
        // A folder every user may write to, as the shared temporary folder is.
        ASSERT_TRUE(QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                             QFileDevice::WriteOther | QFileDevice::ExeOther));
    }
    // Starts the peer; waits for its first line ("listening" or why not).
    QString start(QProcess& peer, const QStringList& arguments) {
        // The peer expects the user id first and then its mode, so the id is put before the
        // caller's arguments.
        peer.start(TOVRA_LINK_CHANNEL_PEER, QStringList{QString::number(kOtherUid)} + arguments);
        if (!peer.waitForStarted(10000)) return "not started";
        // Ends on a line or on the end of the process, so a peer that fails early does not cost
        // the full 20 seconds.
        runLoopUntil([&] { return peer.canReadLine() || peer.state() == QProcess::NotRunning; }, 20s);
        return QString::fromUtf8(peer.readLine()).trimmed();
    }
    // What the peer printed until it ended.
    QString finish(QProcess& peer) {
        // A peer that hangs is killed and reported in words, which then fail a comparison with the
        // expected output. After start() the text lacks the first line, which was read there.
        runLoopUntil([&] { return peer.state() == QProcess::NotRunning; }, 30s);
        if (peer.state() != QProcess::NotRunning) {
            peer.kill();
            peer.waitForFinished();
            return "still running";
        }
        return QString::fromUtf8(peer.readAll()).trimmed();
    }
    QTemporaryDir shared;
};

TEST_F(LinkChannelPeers, ALinkIsNeverHandedToAListenerOfAnotherUser) {
    const QString channel = shared.filePath("channel");
    QProcess peer;
    // The peer must be listening before the hand-over; otherwise the refusal could simply mean
    // that nobody was there.
    ASSERT_EQ(start(peer, {"listen", channel}), "listening");
    EXPECT_FALSE(LocalDeepLinkReceiver::handOver(channel, QUrl("virerovu://auth#code=secret"), 2s));
    const QString got = finish(peer);
    // Looks for the absence of the secret instead of an exact text: a peer that saw a connection
    // without data and one that saw none at all both pass.
    EXPECT_FALSE(got.contains("secret")) << got.toStdString();
}

TEST_F(LinkChannelPeers, ALinkFromAnotherUserIsIgnored) {
    const QString channel = shared.filePath("channel");
    LocalDeepLinkReceiver running(channel, std::nullopt);
    ASSERT_TRUE(running.listen());
    // Even when the socket itself lets everybody in.
    ASSERT_TRUE(QFile::setPermissions(
        channel, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::WriteOther));
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    QSignalSpy activations(&running, &LocalDeepLinkReceiver::activationRequested);
    QProcess peer;
    // Started directly and not through start(): in this mode the peer prints its line at the end,
    // and finish() is to return it.
    peer.start(TOVRA_LINK_CHANNEL_PEER, {QString::number(kOtherUid), "send", channel, "virerovu://auth#code=evil"});
    ASSERT_TRUE(peer.waitForStarted(10000));
    // The peer ends once the running client has closed its connection.
    EXPECT_EQ(finish(peer), "closed");
    EXPECT_EQ(links.count(), 0);
    // Stricter than for unreadable input from the same user, which still brings the window
    // forward: another user gets no reaction at all.
    EXPECT_EQ(activations.count(), 0);

    // This user's own later start still gets through.
    QTimer::singleShot(0, [&] { LocalDeepLinkReceiver::handOver(channel, QUrl("virerovu://mine")); });
    EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
    EXPECT_EQ(links.at(0).at(0).toUrl(), QUrl("virerovu://mine"));
}

// The place the client picks for its channel, with the shared temporary
// folder open to everybody: another user cannot listen there first.
TEST_F(LinkChannelPeers, AnotherUserCannotTakeTheDefaultChannelFirst) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // The two variables are changed just for the call that picks the channel and put back at once,
    // so the peer and later code see the usual ones.
    const QByteArray saved[] = {qgetenv("TMPDIR"), qgetenv("XDG_RUNTIME_DIR")};
    qputenv("TMPDIR", shared.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const auto defaultChannel = LocalDeepLinkReceiver::defaultChannel();
    qputenv("TMPDIR", saved[0]);
    qputenv("XDG_RUNTIME_DIR", saved[1]);
    ASSERT_TRUE(defaultChannel.has_value());
    const QString channel = defaultChannel->name;
    QProcess peer;
    // The peer tries to bind inside the runtime folder. QTemporaryDir creates that folder for its
    // owner alone, so the other user is turned away and reports that it cannot listen.
    const QString first = start(peer, {"listen", channel});
    // Nobody listens at this point, so the hand-over has to fail within its limit.
    const bool handed = LocalDeepLinkReceiver::handOver(channel, QUrl("virerovu://auth#code=secret"), 500ms);
    EXPECT_TRUE(first.startsWith("cannot-listen")) << first.toStdString();
    EXPECT_FALSE(handed);
    const QString got = finish(peer);
    EXPECT_FALSE(got.contains("secret")) << got.toStdString();
}

// Two starts at the same moment: the second must not take the channel of
// the first (and run beside it).
TEST(LocalDeepLinkReceiver, ASecondListenerOnTheUsersChannelDoesNotTakeItOver) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const auto channel = LocalDeepLinkReceiver::defaultChannel();
    qputenv("XDG_RUNTIME_DIR", saved);
    ASSERT_TRUE(channel.has_value());
    // Both are given the whole channel with its lock name, not just a socket name as in the tests
    // above. Both exist before either listens, like two starts at one moment.
    LocalDeepLinkReceiver first(*channel, std::nullopt);
    LocalDeepLinkReceiver second(*channel, std::nullopt);
    ASSERT_TRUE(first.listen());
    EXPECT_FALSE(first.heldElsewhere());
    EXPECT_FALSE(second.listen());
    // Tells the two apart after listen(): false for the one that holds the channel, true for the
    // one that was turned away.
    EXPECT_TRUE(second.heldElsewhere());
    QSignalSpy links(&first, &DeepLinkReceiver::linkReceived);
    QTimer::singleShot(0, [&] { LocalDeepLinkReceiver::handOver(channel->name, QUrl("virerovu://later")); });
    // The link reaches the first receiver, so the failed attempt of the second did not disturb its
    // socket.
    EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
}

// Where the channel goes: the runtime folder only when it is this user's
// own and owner-only, else an owner-only folder in the client's own
// application folder, whatever another user left in the temporary folder
// (there, whoever came first would hold the lock).
TEST(LinkChannelPlace, OnlyAFolderOfThisUserAloneHoldsTheChannel) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString tmp = root.filePath("tmp");
    // A per-user folder name inside the temporary folder, where the cases below plant obstacles.
    // The channel must not end up there.
    const QString inTmp = tmp + "/tovra-vpn-" + QString::number(::geteuid());
    const QByteArray saved[] = {qgetenv("TMPDIR"), qgetenv("XDG_RUNTIME_DIR"), qgetenv("XDG_DATA_HOME")};
    qputenv("XDG_DATA_HOME", root.filePath("data").toUtf8());
    // Asked for after XDG_DATA_HOME was redirected, since the location is derived from it.
    const QString own = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/instance";
    // Has to hold before the loop runs: each case deletes this folder with all its contents, which
    // must not be the real data folder of the user.
    ASSERT_TRUE(own.startsWith(root.filePath("data"))) << own.toStdString();
    // lstat() looks at a link itself and not at its target, so a link cannot pass for a proper
    // folder. The result is -1 when nothing is there.
    const auto mode = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    };
    const auto owner = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<long>(info.st_uid) : -1L;
    };
    // What XDG_RUNTIME_DIR points to in a case; with unset the variable is removed.
    enum class Runtime { ownerOnly, openToOthers, otherUsers, link, unset };
    // What lies at the per-user name in the temporary folder before the channel is picked, not in
    // the application folder.
    enum class Own { absent, openToOthers, otherUsers, link, file };
    struct Case {
        const char* name;
        Runtime runtime;
        Own own;
        // Where the channel is: "runtime", "own" or "none".
        const char* place;
        // Giving a folder to another user takes chown(), which needs root; such cases are passed
        // over otherwise.
        bool needsRoot;
    };
    const Case cases[] = {
        {"the runtime folder", Runtime::ownerOnly, Own::absent, "runtime", false},
        {"a runtime folder others may enter", Runtime::openToOthers, Own::absent, "own", false},
        {"a runtime folder of another user", Runtime::otherUsers, Own::absent, "own", true},
        {"a runtime folder that is a link", Runtime::link, Own::absent, "own", false},
        {"no runtime folder", Runtime::unset, Own::absent, "own", false},
        {"a folder of the temporary folder left open", Runtime::unset, Own::openToOthers, "own", false},
        {"a folder of the temporary folder another user made first", Runtime::unset, Own::otherUsers, "own", true},
        {"a link in the temporary folder", Runtime::unset, Own::link, "own", false},
        {"a file in the temporary folder", Runtime::unset, Own::file, "own", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        // Every case starts from an empty root, so nothing an earlier case created can decide the
        // result.
        QDir(root.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(tmp));
        const QString runtime = root.filePath("runtime");
        const QString target = root.filePath("target");
        // The target is a proper folder of this user with mode 0700, so a link to it can be
        // refused for no other reason than being a link.
        ASSERT_TRUE(QDir().mkpath(target));
        ::chmod(QFile::encodeName(target).constData(), 0700);
        switch (c.runtime) {
            case Runtime::link:
                ASSERT_TRUE(QFile::link(target, runtime));
                break;
            case Runtime::unset:
                break;
            default:
                // Covers the three real folders. The mode is set afterwards because mkpath() is
                // subject to the process's umask. A folder of another user also gets 0700, so its
                // owner is the one thing wrong with it.
                ASSERT_TRUE(QDir().mkpath(runtime));
                ::chmod(QFile::encodeName(runtime).constData(), c.runtime == Runtime::openToOthers ? 0755 : 0700);
                if (c.runtime == Runtime::otherUsers) {
                    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
                }
        }
        QDir(own).removeRecursively();
        // Plants the obstacle: a link, a plain file or a folder open to everybody, which may also
        // be given to another user.
        if (c.own == Own::link) {
            ASSERT_TRUE(QFile::link(target, inTmp));
        } else if (c.own == Own::file) {
            QFile file(inTmp);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        } else if (c.own != Own::absent) {
            ASSERT_TRUE(QDir().mkpath(inTmp));
            ::chmod(QFile::encodeName(inTmp).constData(), 0777);
            if (c.own == Own::otherUsers) {
                ASSERT_EQ(::chown(QFile::encodeName(inTmp).constData(), 65534, 65534), 0);
            }
        }
        // The environment is in place for the one call that reads it and is put back before the
        // checks.
        qputenv("TMPDIR", tmp.toUtf8());
        if (c.runtime == Runtime::unset)
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        const auto channel = LocalDeepLinkReceiver::defaultChannel();
        qputenv("TMPDIR", saved[0]);
        qputenv("XDG_RUNTIME_DIR", saved[1]);
        // Nothing of the channel goes to the temporary folder.
        if (c.own == Own::absent) {
            EXPECT_FALSE(QFileInfo::exists(inTmp));
        }

        if (QString(c.place) == "none") {
            EXPECT_FALSE(channel.has_value());
            continue;
        }
        ASSERT_TRUE(channel.has_value());
        const QString folder = QString(c.place) == "runtime" ? runtime : own;
        EXPECT_EQ(channel->name, folder + "/tovra-vpn.socket");
        EXPECT_EQ(QString::fromStdString(channel->lockName), folder + "/tovra-vpn.lock");
        // A reason is given exactly when the runtime folder was not used.
        EXPECT_EQ(channel->fallbackReason.isEmpty(), QString(c.place) == "runtime")
            << channel->fallbackReason.toStdString();
        // The exact mode is compared, special bits included: the owner has full access and nobody
        // else any.
        EXPECT_EQ(mode(folder), 0700);
        EXPECT_EQ(owner(folder), static_cast<long>(::geteuid()));
        // The channel works there.
        LocalDeepLinkReceiver running(*channel, std::nullopt);
        // The receiver ends with this round of the loop, before the next case deletes the folder
        // it listens in.
        ASSERT_TRUE(running.listen());
        QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
        QTimer::singleShot(0, [&] { LocalDeepLinkReceiver::handOver(channel->name, QUrl("virerovu://here")); });
        EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
    }
    // A null value means that the variable was not set before, so it is removed instead of being
    // set to an empty text.
    if (saved[2].isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", saved[2]);
}

// The real client started a second time.
class SecondInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(runtimeDir()));
        // With a wider mode the runtime folder would be turned down and the channel would go to
        // the application folder, where these tests do not look.
        ASSERT_EQ(::chmod(QFile::encodeName(runtimeDir()).constData(), 0700), 0);
    }
    QString runtimeDir() const { return home.filePath("runtime"); }
    // Gives the receiver in this process the channel that a client started by runClient() will
    // pick, since both use the same runtime folder.
    LocalDeepLinkReceiver::Channel channel() const {
        // The channel the client picks in its runtime folder.
        qputenv("XDG_RUNTIME_DIR", runtimeDir().toUtf8());
        const auto found = LocalDeepLinkReceiver::defaultChannel();
        qputenv("XDG_RUNTIME_DIR", original);
        EXPECT_TRUE(found.has_value());
        // The function returns a value, so a fatal assertion cannot be used in it; a missing
        // channel is recorded above and an empty one returned.
        return found.value_or(LocalDeepLinkReceiver::Channel{});
    }
    // Returns the exit code of the client, or a negative number that no exit code can be: -100 not
    // started, -200 killed after 30 seconds, -300 crashed.
    int runClient(const QStringList& arguments, const QByteArray& platform = "offscreen") {
        QProcess client;
        // The changes go to the child alone. Home and data folders are temporary, so the client
        // does not touch the files of the user who runs the tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", runtimeDir());
        if (platform.isEmpty()) env.remove("QT_QPA_PLATFORM");
        else env.insert("QT_QPA_PLATFORM", QString::fromUtf8(platform));
        client.setProcessEnvironment(env);
        client.start(TOVRA_CLIENT_EXE, arguments);
        if (!client.waitForStarted(10000)) return -100;
        // Waits by running the event loop, because the receiver the client talks to may live in
        // this thread. A blocking waitForFinished() would keep it from answering.
        runLoopUntil([&] { return client.state() == QProcess::NotRunning; }, 30s);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
            return -200;
        }
        output = QString::fromLocal8Bit(client.readAllStandardOutput() + client.readAllStandardError());
        return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -300;
    }

    QTemporaryDir home;
    // Read when the fixture is built, before channel() changes the variable for the first time.
    QByteArray original = qgetenv("XDG_RUNTIME_DIR");
    // What the last client printed.
    QString output;
};

TEST_F(SecondInstanceTest, HandsItsLinkToTheRunningClientAndEndsWithZero) {
    LocalDeepLinkReceiver running(channel(), std::nullopt);
    ASSERT_TRUE(running.listen());
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    // The receiver already works while this call waits for the client, so the link may have
    // arrived by the time it returns.
    EXPECT_EQ(runClient({"virerovu://auth#code=abc"}), 0);
    EXPECT_TRUE(runLoopUntil([&] { return links.count() == 1; }));
    EXPECT_EQ(links.at(0).at(0).toUrl(), QUrl("virerovu://auth#code=abc"));
    // It says what became of the link, without the link and its code.
    EXPECT_TRUE(output.contains("the link was handed over")) << output.toStdString();
    EXPECT_FALSE(output.contains("code=abc")) << output.toStdString();
    // Nothing of the client ran: no log was started in its home.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("data")));
}

// Another start holds the user's lock but takes no link (it has not
// listened yet, or hangs): this one tries for a while, then ends with an
// error instead of running beside it.
TEST_F(SecondInstanceTest, AStartThatCannotReachTheHolderOfTheLockEndsWithoutRunning) {
    std::string error;
    // The lock lasts as long as this pointer, so it has to stay alive until the client has ended.
    // No receiver is created, so nothing answers on the socket.
    const std::shared_ptr<void> lock = win32::lockInstance(channel().lockName, error);
    ASSERT_TRUE(lock) << error;
    EXPECT_EQ(runClient({"virerovu://auth#code=abc"}), 1);
    EXPECT_TRUE(output.contains("the link was not handed over to it: the running client did not answer"))
        << output.toStdString();
    EXPECT_FALSE(output.contains("code=abc")) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.filePath("data")));
}

// Without a runtime folder the real client puts its channel in its own
// folder, owner-only, and says why in its log once the log is open.
TEST_F(SecondInstanceTest, WithoutARuntimeFolderTheChannelIsInTheClientsOwnFolderAndTheLogSaysWhy) {
    // Not started through runClient(), which waits for the end of the process: this client takes
    // the role of the running one and is stopped by the test.
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("TMPDIR", home.filePath("tmp"));
    env.remove("XDG_RUNTIME_DIR");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    ASSERT_TRUE(QDir().mkpath(home.filePath("tmp")));
    client.setProcessEnvironment(env);
    client.start(TOVRA_CLIENT_EXE, {});
    ASSERT_TRUE(client.waitForStarted(10000));
    QString log;
    const QString why = "The channel for links of later starts is in the client's own folder: XDG_RUNTIME_DIR is not set";
    // Reads the log again and again until the sentence is in it. The file is searched for below
    // the data folder because the client chooses the folders in between.
    const bool said = runLoopUntil(
        [&] {
            QDirIterator files(home.filePath("data"), {"app.log"}, QDir::Files, QDirIterator::Subdirectories);
            if (!files.hasNext()) return false;
            log = files.next();
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(why);
        },
        60s);
    // Stopped before the assertions, since a failed one leaves the test at once.
    client.kill();
    client.waitForFinished();
    ASSERT_TRUE(said) << "app.log: " << log.toStdString();
    // The folder of the channel lies beside the log file, in the same application folder.
    const QString folder = QFileInfo(log).absolutePath() + "/instance";
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0) << folder.toStdString();
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo::exists(folder + "/tovra-vpn.lock"));
    // The temporary folder was offered through TMPDIR, yet the client must not have used it.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("tmp") + "/tovra-vpn-" + QString::number(::geteuid())));
}

TEST_F(SecondInstanceTest, QtOptionsOnTheCommandLineDoNotReachQt) {
    LocalDeepLinkReceiver running(channel(), std::nullopt);
    ASSERT_TRUE(running.listen());
    QSignalSpy activations(&running, &LocalDeepLinkReceiver::activationRequested);
    QSignalSpy links(&running, &DeepLinkReceiver::linkReceived);
    // Qt would fail on a platform plugin that does not exist.
    EXPECT_EQ(runClient({"-platform", "no-such-platform", "-plugin", "evil"}), 0);
    EXPECT_TRUE(runLoopUntil([&] { return activations.count() == 1; }));
    // The first argument starts with a dash, so it is not a link, and the start counts as one
    // without a link: it just asks for the window.
    EXPECT_EQ(links.count(), 0);
    EXPECT_TRUE(output.contains("it was asked to show its window")) << output.toStdString();
}

TEST(QtWindowService, APreventedCloseOnlyAsksAndTheWindowStays) {
    QWidget window;
    QtWindowService service(&window);
    window.show();
    QSignalSpy asked(&service, &WindowService::closeRequested);
    service.setPreventClose(true);
    // close() returns false when the close event was refused. The window stays and the request is
    // passed on as a signal.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(window.isVisible());
    service.setPreventClose(false);
    EXPECT_TRUE(window.close());
    // Still one: a close that is let through does not ask.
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
    // The minimum height of 600 is below the 752 set before, so setting it leaves the size alone.
    EXPECT_EQ(window.size(), QSize(393, 752));
    EXPECT_EQ(window.minimumSize(), QSize(393, 600));
    EXPECT_EQ(window.windowTitle(), "Tovra VPN");
    EXPECT_TRUE(window.isVisible());
}

TEST(QtTrayService, WithoutASystemTrayEveryCallDoesNothing) {
    QtTrayService tray;
    // On a desktop with a tray these calls would show a real icon, so the test is left out there.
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
    // A real picture is needed, because a missing file would give a null icon and fail the check
    // further down.
    ASSERT_TRUE(picture.save(iconPath));

    const auto time = std::make_shared<ManualClock>(manualClockStart());
    UiClock clock(time);
    bool trayThere = false;
    int probes = 0;
    // Replaces the question whether the desktop has a tray. The counter shows whether the service
    // is still asking.
    QtTrayService tray(clock, [&] {
        ++probes;
        return trayThere;
    });
    EXPECT_FALSE(tray.isAvailable());
    tray.setIcon(iconPath);
    tray.setToolTip("Tovra VPN");
    // The entry with true in its fourth field becomes the separator, seen as a dash in the labels
    // below.
    tray.setContextMenu({{1, "toggle", "connect"}, {0, {}, {}, true, false}, {2, "quit", "quit"}});
    EXPECT_EQ(tray.icon(), nullptr);
    // Still none after a long while: the client keeps looking.
    time->advance(10min);
    EXPECT_FALSE(tray.isAvailable());
    EXPECT_EQ(tray.icon(), nullptr);
    EXPECT_GT(probes, 10);

    // The spy is set up before the tray turns up, so the one change cannot be missed.
    QSignalSpy appeared(&tray, &TrayService::availableChanged);
    trayThere = true;
    // One interval is enough for the next probe to find the tray.
    time->advance(QtTrayService::kProbeInterval);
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
    time->advance(10min);
    EXPECT_EQ(probes, seen);
    // No timer is left on the clock either: the search has ended, not just slowed down.
    EXPECT_EQ(time->pending(), 0u);

    // Later changes reach the icon at once.
    tray.setToolTip("Tovra VPN 2");
    EXPECT_EQ(tray.icon()->toolTip(), "Tovra VPN 2");
    tray.destroy();
    EXPECT_EQ(tray.icon(), nullptr);
}

TEST(QtTrayService, ADestroyedTrayIsNotLookedForAgain) {
    const auto time = std::make_shared<ManualClock>(manualClockStart());
    UiClock clock(time);
    bool trayThere = false;
    QtTrayService tray(clock, [&] { return trayThere; });
    tray.setToolTip("Tovra VPN");
    // The tip set before gives the service something to show later, so destroying it has to end
    // the search as well as the icon.
    tray.destroy();
    trayThere = true;
    // Long enough for many probes, the next of which would find the tray if the search went on.
    time->advance(10min);
    EXPECT_EQ(tray.icon(), nullptr);
}

}  // namespace
}  // namespace tovra::test
