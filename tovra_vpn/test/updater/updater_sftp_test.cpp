// The SFTP source against a real OpenSSH server on 127.0.0.1, started by the
// test with internal-sftp and keys made when it runs.
#include "sshd_fixture.h"
#include "updater_fixture.h"

#include <QFile>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// Runs the updater against a live sshd. The tests pass a URL on _server that has no file behind
// it, so the HTTPS sources fail and the SFTP source is reached. Tests that break a setting do so
// after SetUp() and before makeUpdater().
class UpdaterSftpTest : public UpdaterFixture {
protected:
    void SetUp() override {
        UpdaterFixture::SetUp();
        // A fatal assertion in the base SetUp() returns from that function alone, so without this
        // check sshd would be started on a half-built fixture.
        if (HasFatalFailure()) return;
        _sshd = std::make_unique<SshdFixture>(QStringLiteral(TOVRA_UPDATER_TEST_ROOT));
        ASSERT_TRUE(_sshd->start()) << _sshd->error().toStdString();
        useSftp();
    }
    // Kept apart from SetUp() so that a test can put the five working values back after changing
    // them. It reads the port and keys from _sshd, which must have started.
    void useSftp() {
        _settings.sftpHost = QStringLiteral("127.0.0.1");
        _settings.sftpPort = _sshd->port();
        _settings.sftpUser = _sshd->user();
        _settings.sftpPrivateKey = _sshd->loginKey();
        _settings.sftpHostKey = _sshd->hostKey();
    }
    // The file is closed, and so flushed, when the function returns, so the updater can be started
    // right after. A failed assertion here ends the helper, not the calling test.
    void serve(const QString& name, const QByteArray& content) {
        QFile file(_sshd->filesDir() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(content), content.size());
    }
    // Large enough to be under way when the test steps in (sparse, so quick to make).
    static constexpr qint64 kLarge = 512LL * 1024 * 1024;
    // resize() sets the length to 536870912 bytes without writing any data. transferUnderWay()
    // recognises the file by that length.
    void serveLarge(const QString& name) {
        QFile big(_sshd->filesDir() + "/" + name);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(kLarge));
    }
    // SFTP's own bytes are flowing (the HTTPS error bodies count too).
    bool transferUnderWay(const WindowsUpdater& updater) {
        // The total tells the SFTP file from a short HTTPS error body, and the byte count shows
        // that data has arrived as well as the size.
        return runLoopUntil([&] { return updater.total() == kLarge && updater.received() > 1000; }, std::chrono::seconds(20));
    }
    // Waits until sshd has seen the client go.
    bool sshdSawTheEnd() {
        // The log is read afresh on each poll. Three wordings are accepted because sshd's entry
        // depends on how the connection ended.
        return runLoopUntil([this] {
            const QByteArray log = _sshd->log();
            return log.contains("Connection closed by") || log.contains("Disconnected from") ||
                   log.contains("Connection reset by");
        }, 10s);
    }

    std::unique_ptr<SshdFixture> _sshd;
};

TEST_F(UpdaterSftpTest, DeliversFilesNameWhenBothHttpsSourcesFail) {
    serve("WINDOWS_VirerOVU_2.1.0.exe", _installer);
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/WINDOWS_VirerOVU_2.1.0.exe")), std::nullopt);
    // The given URL is tried first, then the same file name under /updates/, once each and in that
    // order.
    EXPECT_EQ(_server->requests(),
              (std::vector<QString>{"/dl/WINDOWS_VirerOVU_2.1.0.exe", "/updates/WINDOWS_VirerOVU_2.1.0.exe"}));
    EXPECT_EQ(_exitCodes, std::vector<int>{0});
    EXPECT_EQ(_verifications, 1);
    // The counters hold the installer's size alone, so bytes from the two failed HTTPS replies
    // must not remain in them.
    EXPECT_EQ(updater->total(), _installer.size());
    EXPECT_EQ(updater->received(), _installer.size());
    EXPECT_EQ(updater->percent(), 100);
    ASSERT_EQ(installerRun().size(), 2u);
    EXPECT_EQ(installerRun()[1], "/s");
    EXPECT_TRUE(_sshd->log().contains("Accepted publickey")) << _sshd->log().toStdString();
}

TEST_F(UpdaterSftpTest, UnsafeNameAsksForUpdateExe) {
    serve("update.exe", _installer);
    serve("evil.exe", "not this one");
    auto updater = makeUpdater();
    // %2F decodes to a slash, so the name would become ../evil.exe. Cutting that down to evil.exe
    // would fetch the decoy served above; the updater has to ask for update.exe instead.
    EXPECT_EQ(update(*updater, _server->url("/dl/..%2Fevil.exe")), std::nullopt);
    EXPECT_EQ(_exitCodes, std::vector<int>{0});
    EXPECT_EQ(_verifications, 1) << "the verifier saw the installer's own bytes";
}

TEST_F(UpdaterSftpTest, MissingRemoteFileGivesDownloadFailed) {
    auto updater = makeUpdater();
    // Nothing was served, so connecting and logging in work and the failure comes from opening the
    // remote file.
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_TRUE(logHasPrefix("[ERROR] [WinUpdate] SFTP update download failed: cannot open /files/setup.exe"));
    EXPECT_EQ(_verifications, 0);
}

TEST_F(UpdaterSftpTest, AnSftpModuleThatDoesNotLoadGivesDownloadFailed) {
    serve("setup.exe", _installer);
    // The server, keys and file are all in order here, which leaves the missing module as the
    // reason for the failure.
    _settings.sftpModule = _settings.updateDir + QStringLiteral("/absent/tovra_sftp_module.so");
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_TRUE(logHasPrefix("[ERROR] [WinUpdate] SFTP update download failed: the SFTP module did not load: "));
    EXPECT_EQ(_verifications, 0);
    EXPECT_TRUE(_exitCodes.empty());
}

TEST_F(UpdaterSftpTest, OtherHostKeyFailsBeforeAnyLogin) {
    serve("setup.exe", _installer);
    _settings.sftpHostKey = _sshd->otherHostKey();
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_TRUE(logHas("[ERROR] [WinUpdate] SFTP update download failed: the server's host key is not the expected one"));
    // The checks below look for entries that must be absent, which proves something only once sshd
    // has finished logging this connection.
    ASSERT_TRUE(sshdSawTheEnd()) << _sshd->log().toStdString();
    const QByteArray log = _sshd->log();
    EXPECT_FALSE(log.contains("userauth-request")) << log.toStdString();
    EXPECT_FALSE(log.contains("Accepted publickey")) << log.toStdString();
    EXPECT_TRUE(_exitCodes.empty());
}

TEST_F(UpdaterSftpTest, RefusedLoginGivesDownloadFailed) {
    serve("setup.exe", _installer);
    // A key the server does not know: made for the host, never authorised.
    SshdFixture stranger(QStringLiteral(TOVRA_UPDATER_TEST_ROOT));
    ASSERT_TRUE(stranger.start()) << stranger.error().toStdString();
    // Host, port and host key still belong to _sshd, so the host key check passes and the login
    // itself is what gets refused.
    _settings.sftpPrivateKey = stranger.loginKey();
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_TRUE(logHasPrefix("[ERROR] [WinUpdate] SFTP update download failed: SFTP login refused"));
}

TEST_F(UpdaterSftpTest, EmptySettingsFailLikeAnUnreachableServer) {
    serve("setup.exe", _installer);
    // Each row spoils one setting and names the log entry expected for it. The lambdas capture
    // nothing, so they convert to plain function pointers.
    const struct {
        const char* what;
        void (*clear)(UpdateSettings&);
        const char* entry;
    } rows[] = {
        {"host", [](UpdateSettings& s) { s.sftpHost.clear(); }, "no SFTP server is configured"},
        {"user", [](UpdateSettings& s) { s.sftpUser.clear(); }, "the SFTP login or host key is not configured"},
        {"login key", [](UpdateSettings& s) { s.sftpPrivateKey.clear(); }, "the SFTP login or host key is not configured"},
        {"host key", [](UpdateSettings& s) { s.sftpHostKey.clear(); }, "the SFTP login or host key is not configured"},
        {"unreadable host key", [](UpdateSettings& s) { s.sftpHostKey = "ssh-ed25519 !!!"; },
         "the expected host key cannot be read"},
        {"unreadable login key", [](UpdateSettings& s) { s.sftpPrivateKey = "-----BEGIN nothing-----"; },
         "the SFTP login key cannot be read"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        reset();
        // Must come between reset() and row.clear(). Otherwise the "user" row would still have the
        // host emptied by the first row, and could log the host's message instead of its own.
        useSftp();
        row.clear(_settings);
        auto updater = makeUpdater();
        EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
        EXPECT_TRUE(logHas(std::string("[ERROR] [WinUpdate] SFTP update download failed: ") + row.entry));
    }
}

TEST_F(UpdaterSftpTest, UnreachableServerGivesDownloadFailed) {
    _settings.sftpPort = 1;  // nobody listens there
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_TRUE(logHasPrefix("[ERROR] [WinUpdate] SFTP update download failed: cannot connect to 127.0.0.1:1"));
}

TEST_F(UpdaterSftpTest, CancelDuringTheTransferRemovesTheFile) {
    serveLarge("setup.exe");
    auto updater = makeUpdater();
    auto task = updater->downloadAndRun(_server->url("/dl/setup.exe"));
    ASSERT_TRUE(transferUnderWay(*updater));
    runTask(updater->cancel());
    // A cancelled task gives nullopt, as a successful one does. The checks that follow tell them
    // apart: no file, no verification, no exit.
    EXPECT_EQ(runTask(std::move(task), 20s), std::nullopt);
    EXPECT_FALSE(installerExists());
    EXPECT_EQ(_verifications, 0);
    EXPECT_TRUE(_exitCodes.empty());
}

TEST_F(UpdaterSftpTest, CancelWhileConnectingGivesNone) {
    serve("setup.exe", _installer);
    auto updater = makeUpdater();
    auto task = updater->downloadAndRun(_server->url("/dl/setup.exe"));
    // Both HTTPS sources have failed once the second request is in.
    // The SFTP worker starts as soon as the second HTTPS source has failed.
    ASSERT_TRUE(runLoopUntil([&] { return log().size() == 2; }, 10s));
    runTask(updater->cancel());
    // The two HTTPS failures already logged must not turn the cancelled run into an error.
    EXPECT_EQ(runTask(std::move(task), 20s), std::nullopt);
    EXPECT_FALSE(installerExists());
    EXPECT_EQ(_verifications, 0);
}

TEST_F(UpdaterSftpTest, DestroyingTheUpdaterMidTransferStopsTheWorker) {
    serveLarge("setup.exe");
    auto updater = makeUpdater();
    auto task = updater->downloadAndRun(_server->url("/dl/setup.exe"));
    ASSERT_TRUE(transferUnderWay(*updater));
    // The task outlives the updater that started it and must still finish. The 20 s limit below
    // turns a stuck worker into a test failure.
    updater.reset();  // the view went away; nothing may crash or hang
    EXPECT_EQ(runTask(std::move(task), 20s), std::nullopt);
    EXPECT_FALSE(installerExists());
}

}  // namespace
}  // namespace tovra::test
