// The updater's HTTPS sources and the installer run, against a loopback
// HTTPS server whose CA is made when the test runs.
#include "updater_fixture.h"

#include <QDir>
#include <QRegularExpression>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class UpdaterHttpsTest : public UpdaterFixture {};

// Gives a complete answer with status 200 and an announced length; tests then change single fields
// to stall it or to hide its size.
HttpsTestServer::Answer body(QByteArray content) {
    HttpsTestServer::Answer answer;
    answer.body = std::move(content);
    return answer;
}

// The link is asked first, then the file server under /updates/ with the name taken from the link.
// In the second row the link has no answer, so WINDOWS_VirerOVU_2.1.0.exe is asked for again as
// /updates/WINDOWS_VirerOVU_2.1.0.exe. The last two rows show that the name falls back to
// update.exe while the link itself is still requested as given.
TEST_F(UpdaterHttpsTest, SourcesInOrder) {
    const struct {
        const char* what;
        const char* link;           // path on the server, or a whole link
        bool linkAnswers;
        const char* serverPath;     // the file server's path that answers, "" for none
        std::vector<QString> asked; // what the server saw
    } rows[] = {
        {"the link answers", "/dl/WINDOWS_VirerOVU_2.1.0.exe", true, "", {"/dl/WINDOWS_VirerOVU_2.1.0.exe"}},
        {"the file server answers for the marker's name", "/dl/WINDOWS_VirerOVU_2.1.0.exe", false,
         "/updates/WINDOWS_VirerOVU_2.1.0.exe",
         {"/dl/WINDOWS_VirerOVU_2.1.0.exe", "/updates/WINDOWS_VirerOVU_2.1.0.exe"}},
        {"the file server answers for the last segment", "/dl/setup-2.1.exe", false, "/updates/setup-2.1.exe",
         {"/dl/setup-2.1.exe", "/updates/setup-2.1.exe"}},
        {"a link without a path asks for update.exe", "", false, "/updates/update.exe", {"", "/updates/update.exe"}},
        {"an unsafe name asks for update.exe", "/dl/..%2F..%2Fsecret", false, "/updates/update.exe",
         {"/dl/..%2F..%2Fsecret", "/updates/update.exe"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Without a fresh server and fresh records, the requests and exit codes of earlier rows
        // would count in this one.
        reset();
        const QString linkPath = QString::fromUtf8(row.link);
        if (row.linkAnswers) _server->answer(linkPath, body(_installer));
        if (*row.serverPath) _server->answer(QString::fromUtf8(row.serverPath), body(_installer));
        auto updater = makeUpdater();
        EXPECT_EQ(update(*updater, _server->url(linkPath)), std::nullopt);
        EXPECT_EQ(_exitCodes, std::vector<int>{0}) << "a clean installer run ends the process with 0";
        // An HTTP request has to name a path, so a link without one arrives as "/". It is turned
        // back into an empty string to match the table.
        std::vector<QString> asked = _server->requests();
        for (auto& path : asked)
            if (path == "/") path.clear();
        EXPECT_EQ(asked, row.asked);
        const auto run = installerRun();
        // The record must hold the path and one argument; the test stops here otherwise, because
        // the next lines index both.
        ASSERT_EQ(run.size(), 2u);
        EXPECT_EQ(run[0], QDir::toNativeSeparators(QFileInfo(installerPath()).absoluteFilePath()).toStdString());
        EXPECT_EQ(run[1], "/s");
        // The installer's standard input is already at its end, so it cannot hang waiting for an
        // answer.
        EXPECT_EQ(installerInput(), "end");
        EXPECT_EQ(_verifiedPublisher, kPublisher);
        EXPECT_EQ(_verifiedPins, kSignerPins);
    }
}

// The elevated installer gets no variable of the caller's: its temporary
// folder is the update folder, not the one the user's TEMP names.
TEST_F(UpdaterHttpsTest, TheInstallerGetsAnEnvironmentOfTheClientsOwnMaking) {
    // The five variables share one value, so a single search for it finds a leak under whatever
    // name it appears.
    const QString planted = _dir.filePath("planted");
    const char* const names[] = {"XRAY_LOCATION_CONFDIR", "TEMP", "TMP", "TMPDIR", "PLANTED_BY_A_USER_PROGRAM"};
    // An empty optional marks a variable that was not set, so that it is unset again afterwards
    // and not left as an empty one.
    std::vector<std::optional<QByteArray>> before;
    for (const char* name : names) {
        before.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, planted.toUtf8());
    }
    _server->answer("/dl/setup.exe", body(_installer));
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), std::nullopt);
    // The old values come back after the run but before the first ASSERT, which could leave the
    // test early and pass the planted values on to later tests.
    for (std::size_t index = 0; index < std::size(names); ++index) {
        if (before[index]) qputenv(names[index], *before[index]);
        else qunsetenv(names[index]);
    }

    QFile file(_dir.filePath("installer-run.environment"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList environment = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    const QString folder = QDir::toNativeSeparators(_updateDir.path());
    // These must be present with the update folder as their value; merely dropping the caller's
    // value would not pass.
    for (const char* name : {"TEMP", "TMP", "TMPDIR"})
        EXPECT_TRUE(environment.contains(QString::fromUtf8(name) + "=" + folder)) << name;
    // This one must be missing whatever its value, while the next check covers the planted value
    // under the other names.
    EXPECT_TRUE(environment.filter(QRegularExpression("^XRAY_LOCATION_CONFDIR=")).isEmpty());
    EXPECT_TRUE(environment.filter(planted).isEmpty()) << environment.join(' ').toStdString();
}

// The link is refused for its scheme, yet its last segment still names the file asked of the next
// source, hence /updates/setup.exe.
TEST_F(UpdaterHttpsTest, FirstDownloadOnlyOverHttps) {
    _server->answer("/updates/setup.exe", body(_installer));
    auto updater = makeUpdater();
    const QString plain = QStringLiteral("http://127.0.0.1:%1/dl/setup.exe").arg(_server->port());
    EXPECT_EQ(update(*updater, plain), std::nullopt);
    EXPECT_EQ(_exitCodes, std::vector<int>{0});
    EXPECT_EQ(_server->requests(), std::vector<QString>{"/updates/setup.exe"}) << "the http link is never asked";
    EXPECT_TRUE(logHas("[WARN] [WinUpdate] HTTPS update download failed: not an https address"));
}

TEST_F(UpdaterHttpsTest, RedirectToHttpIsRefused) {
    HttpsTestServer::Answer redirect;
    // The link's server answers over HTTPS but points to an http address. The source counts as
    // failed: /plain.exe does not show up among the requests, and the update-file server delivers
    // the installer.
    redirect.status = 302;
    redirect.location = QStringLiteral("http://127.0.0.1:%1/plain.exe").arg(_server->port()).toUtf8();
    _server->answer("/dl/setup.exe", redirect);
    _server->answer("/updates/setup.exe", body(_installer));
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), std::nullopt);
    EXPECT_EQ(_server->requests(), (std::vector<QString>{"/dl/setup.exe", "/updates/setup.exe"}));
    EXPECT_EQ(_exitCodes, std::vector<int>{0});
}

TEST_F(UpdaterHttpsTest, UntrustedServerFailsTheSource) {
    // Without the test CA the client cannot verify the server's certificate. The link and the file
    // server are the same host, so both sources fail in the handshake, and with no SFTP server set
    // the result is downloadFailed although both answers exist.
    _settings.extraCaCertificates.clear();
    auto updater = makeUpdater();
    _server->answer("/dl/setup.exe", body(_installer));
    _server->answer("/updates/setup.exe", body(_installer));
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_TRUE(_exitCodes.empty());
    EXPECT_EQ(_verifications, 0);
    EXPECT_TRUE(_server->requests().empty()) << "no request goes to a server that is not trusted";
}

// No answer is set, so both HTTPS paths fail, and SFTP has no server to ask. A failed HTTPS source
// is logged as a warning, the failed SFTP source as an error. The HTTPS check compares just the
// start of the entry, leaving the reason open.
TEST_F(UpdaterHttpsTest, EverySourceFailingGivesDownloadFailed) {
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_EQ(_server->requests(), (std::vector<QString>{"/dl/setup.exe", "/updates/setup.exe"}));
    EXPECT_TRUE(logHasPrefix("[WARN] [WinUpdate] HTTPS update download failed: "));
    EXPECT_TRUE(logHasPrefix("[ERROR] [WinUpdate] SFTP update download failed: no SFTP server is configured"));
    EXPECT_EQ(_verifications, 0);
}

TEST_F(UpdaterHttpsTest, EmptyFileServerSettingFailsLikeAnUnreachableServer) {
    // Only this source drops out: the link is still requested, and the missing setting gets a log
    // entry of its own without any request being made.
    _settings.fileServerUrl.clear();
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_EQ(_server->requests(), std::vector<QString>{"/dl/setup.exe"});
    EXPECT_TRUE(logHas("[WARN] [WinUpdate] HTTPS update download failed: no update-file server is configured"));
}

TEST_F(UpdaterHttpsTest, StalledSourceFailsAfterTheInactivityLimitAndTheNextIsTried) {
    HttpsTestServer::Answer stalled = body(_installer);
    // After 100 bytes the server falls silent, so the inactivity limit has to end this download.
    stalled.stallAfter = 100;
    _server->answer("/dl/setup.exe", stalled);
    // Replaces the default of 30 seconds so that the test is short; it has to be set before the
    // updater is made.
    _settings.inactivityLimit = 300ms;
    auto updater = makeUpdater();
    // The update-file server answers 404, so the outcome does not hang on
    // how fast a busy machine completes a handshake.
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    // On a busy machine the limit may pass before the link's request is even
    // read; either way the next source is asked.
    ASSERT_FALSE(_server->requests().empty());
    EXPECT_EQ(_server->requests().back(), "/updates/setup.exe");
    const auto entries = log();
    ASSERT_FALSE(entries.empty());
    // The link is the first source, so its timeout has to be the first entry, ahead of the file
    // server's failure.
    EXPECT_EQ(entries.front(), "[WARN] [WinUpdate] HTTPS update download failed: no data for 300 ms");
}

TEST_F(UpdaterHttpsTest, InactivityLimitDefaultsToThirtySeconds) {
    // Checks both ways to get settings: the plain struct and the one filled from the build.
    EXPECT_EQ(UpdateSettings{}.inactivityLimit, 30s);
    EXPECT_EQ(UpdateSettings::fromBuild().inactivityLimit, 30s);
}

TEST_F(UpdaterHttpsTest, ProgressAcrossSources) {
    // The link announces 10 bytes and fails; the server sends more without a size.
    HttpsTestServer::Answer missing;
    // The body of the 404 answer announces 10 bytes, which sets the total although the source
    // fails.
    missing.status = 404;
    missing.body = "0123456789";
    _server->answer("/dl/setup.exe", missing);
    HttpsTestServer::Answer unsized = body(_installer);
    // With no announced size the second source cannot replace the total of 10. An installer of
    // 5000 bytes would then stand at 50000 percent, which is why the value is capped at 100.
    unsized.announceLength = false;
    _server->answer("/updates/setup.exe", unsized);
    auto updater = makeUpdater();
    int totals = 0;
    // The signal is counted to show that the total changes once, with the first source, and not
    // again with the second.
    QObject::connect(updater.get(), &WindowsUpdater::totalChanged, [&totals] { ++totals; });
    EXPECT_EQ(updater->percent(), 0);
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), std::nullopt);
    EXPECT_EQ(updater->total(), 10) << "the total is not reset between sources";
    // The count covers the second source alone; the 10 bytes of the failed answer are not in it.
    EXPECT_EQ(updater->received(), _installer.size());
    EXPECT_EQ(updater->percent(), 100) << "received beyond total shows 100";
    EXPECT_EQ(totals, 1);
}

// With no size known the total stays 0, and percent() has to give 0 for it even when all bytes
// have arrived. Progress then shows in received() alone.
TEST_F(UpdaterHttpsTest, UnsizedDownloadKeepsPercentAtZero) {
    HttpsTestServer::Answer unsized = body(_installer);
    unsized.announceLength = false;
    _server->answer("/dl/setup.exe", unsized);
    auto updater = makeUpdater();
    int received = 0;
    QObject::connect(updater.get(), &WindowsUpdater::receivedChanged, [&received] { ++received; });
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), std::nullopt);
    EXPECT_EQ(updater->total(), 0);
    EXPECT_EQ(updater->percent(), 0);
    // How many signals arrive depends on how the network splits the data, so only a lower bound is
    // checked.
    EXPECT_GE(received, 1);
    EXPECT_EQ(updater->received(), _installer.size());
}

TEST_F(UpdaterHttpsTest, SizedDownloadReportsItsPercent) {
    HttpsTestServer::Answer stalled = body(_installer);
    // Stopping halfway holds the progress still, so that total and percent can be read at a known
    // point.
    stalled.stallAfter = _installer.size() / 2;
    _server->answer("/dl/setup.exe", stalled);
    auto updater = makeUpdater();
    auto task = updater->downloadAndRun(_server->url("/dl/setup.exe"));
    ASSERT_TRUE(runLoopUntil([&] { return updater->received() >= _installer.size() / 2; }, 10s)) << updater->received() << " " << _server->requests().size();
    EXPECT_EQ(updater->total(), _installer.size());
    // The fraction is cut off, not rounded: of 101 bytes half is 50, 100.0 * 50 / 101 is about
    // 49.5, and the expected value is 49.
    EXPECT_EQ(updater->percent(), static_cast<int>(100.0 * (_installer.size() / 2) / _installer.size()));
    // The download would stay stalled, so it is cancelled and its task run to the end before the
    // test leaves. A cancelled call returns no error.
    runTask(updater->cancel());
    EXPECT_EQ(runTask(std::move(task)), std::nullopt);
}

TEST_F(UpdaterHttpsTest, CancelledUpdaterDoesNothing) {
    _server->answer("/dl/setup.exe", body(_installer));
    auto updater = makeUpdater();
    // cancel() comes before any download and holds for later calls on the same updater:
    // downloadAndRun() then returns without an error.
    runTask(updater->cancel());
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), std::nullopt);
    // Not even a connection was opened, which says more than an empty list of requests would.
    EXPECT_EQ(_server->connections(), 0);
    EXPECT_FALSE(installerExists());
    EXPECT_TRUE(_exitCodes.empty());
}

TEST_F(UpdaterHttpsTest, CancelDuringEachHttpsSourceRemovesTheFile) {
    // In the second round the link has no answer, so it fails first and the stall happens in the
    // file server's download. That is why two requests are expected there and one in the first
    // round.
    for (const bool duringLink : {true, false}) {
        SCOPED_TRACE(duringLink ? "during the link" : "during the update-file server");
        reset();
        HttpsTestServer::Answer stalled = body(_installer);
        // The installer has to be longer than this, or the download would finish instead of
        // stalling.
        stalled.stallAfter = 1000;
        _server->answer(duringLink ? "/dl/setup.exe" : "/updates/setup.exe", stalled);
        auto updater = makeUpdater();
        auto task = updater->downloadAndRun(_server->url("/dl/setup.exe"));
        ASSERT_TRUE(runLoopUntil([&] { return updater->received() >= 1000; }, 10s));
        // The partial file must be there before the cancel, or its absence afterwards would prove
        // nothing.
        EXPECT_TRUE(installerExists());
        runTask(updater->cancel());
        EXPECT_EQ(runTask(std::move(task)), std::nullopt);
        EXPECT_FALSE(installerExists());
        EXPECT_TRUE(_exitCodes.empty());
        EXPECT_EQ(_verifications, 0);
        EXPECT_EQ(_server->requests().size(), duringLink ? 1u : 2u) << "no later source is tried";
        // A cancel ends the whole chain: it is not treated as a failed source that hands over to
        // SFTP.
        EXPECT_FALSE(logHasPrefix("[ERROR] [WinUpdate] SFTP update download failed"));
    }
}

TEST_F(UpdaterHttpsTest, DestroyingTheUpdaterMidDownloadEndsTheCall) {
    HttpsTestServer::Answer stalled = body(_installer);
    stalled.stallAfter = 1000;
    _server->answer("/dl/setup.exe", stalled);
    auto updater = makeUpdater();
    // The task is held apart from the updater, so it is still pending when the updater is
    // destroyed below.
    auto task = updater->downloadAndRun(_server->url("/dl/setup.exe"));
    ASSERT_TRUE(runLoopUntil([&] { return updater->received() >= 1000; }, 10s));
    updater.reset();  // the view went away
    // The call has to finish by itself, without an error and with its partial file removed,
    // although the object it was called on is gone.
    EXPECT_EQ(runTask(std::move(task)), std::nullopt);
    EXPECT_FALSE(installerExists());
    EXPECT_EQ(_server->requests().size(), 1u) << "no later source is tried";
}

// Success needs both exit code 0 and an empty stderr: the "stderr" row exits with 0 and still
// gives runFailed. In the last row the check refuses the file, so the installer must not start at
// all.
TEST_F(UpdaterHttpsTest, InstallerOutcomes) {
    const struct {
        const char* what;
        const char* mode;
        bool accepts;
        std::optional<UpdaterError> result;
        bool runs;
        const char* logEntry;
    } rows[] = {
        {"clean run", "ok", true, std::nullopt, true, nullptr},
        {"exit code 3", "exit3", true, UpdaterError::runFailed, true, "[ERROR] [WinUpdate] installer exit code 3"},
        {"error output with exit code 0", "stderr", true, UpdaterError::runFailed, true,
         "[ERROR] [WinUpdate] installer stderr: boom\\n"},
        {"refused signature", "ok", false, UpdaterError::runFailed, false,
         "[ERROR] [WinUpdate] installer check failed: not signed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        reset();
        // Mode and verdict are set after reset(), which puts both back to the successful case.
        qputenv("TOVRA_TEST_INSTALLER_MODE", row.mode);
        _verifierAccepts = row.accepts;
        _server->answer("/dl/setup.exe", body(_installer));
        auto updater = makeUpdater();
        EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), row.result);
        // Only a successful run ends the process; after a failure the exit hook must not have been
        // called.
        EXPECT_EQ(_exitCodes, row.result ? std::vector<int>{} : std::vector<int>{0});
        // The installer writes its record as soon as it starts, so a missing record shows that it
        // did not run.
        EXPECT_EQ(!installerRun().empty(), row.runs);
        // The error output's line feed is written escaped: the entry stays one line.
        if (row.logEntry) {
            EXPECT_TRUE(logHas(row.logEntry)) << row.logEntry;
        }
    }
}

TEST_F(UpdaterHttpsTest, WithoutAVerifierNothingRunsOnThisSystem) {
    // Removing the fixture's hook leaves the updater with its own check. Here that check cannot
    // verify Authenticode, and the updater refuses the file instead of running it unchecked.
    _settings.verifier = nullptr;
    _server->answer("/dl/setup.exe", body(_installer));
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::runFailed);
    EXPECT_TRUE(installerRun().empty());
    EXPECT_TRUE(logHas("[ERROR] [WinUpdate] installer check failed: no Authenticode verification on this system"));
}

TEST_F(UpdaterHttpsTest, EmptyPublisherRefusesEveryInstaller) {
    // The hook is removed so that the updater's own check runs. The log names the missing
    // publisher, not the missing Authenticode support, so the configuration is judged first.
    _settings.verifier = nullptr;
    _settings.installerPublisher.clear();
    _server->answer("/dl/setup.exe", body(_installer));
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::runFailed);
    EXPECT_TRUE(installerRun().empty());
    EXPECT_TRUE(logHas("[ERROR] [WinUpdate] installer check failed: no installer publisher is configured"));
}

// A pin that is missing or unreadable accepts no signer at all, as an
// empty publisher does: no build may run an installer by its name alone.
TEST_F(UpdaterHttpsTest, AnEmptyOrBrokenSignerPinRefusesEveryInstaller) {
    // In the last row the trailing comma makes a second, empty entry: one good pin does not save a
    // list that has a broken one.
    const struct {
        const char* what;
        const char* pins;
        const char* entry;
    } rows[] = {
        {"empty", "", "[ERROR] [WinUpdate] installer check failed: no installer signing certificate is pinned"},
        {"too short", "0f1e2d",
         "[ERROR] [WinUpdate] installer check failed: the installer certificate pin is not a list of SHA-256 "
         "thumbprints"},
        {"one good, one empty", "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0,",
         "[ERROR] [WinUpdate] installer check failed: the installer certificate pin is not a list of SHA-256 "
         "thumbprints"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        reset();
        // These changes must follow reset(), which builds _settings anew with the hook and the
        // good pins.
        _settings.verifier = nullptr;
        _settings.installerSignerSha256 = row.pins;
        _server->answer("/dl/setup.exe", body(_installer));
        auto updater = makeUpdater();
        EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::runFailed);
        EXPECT_TRUE(installerRun().empty());
        EXPECT_TRUE(logHas(row.entry)) << row.entry;
    }
}

TEST_F(UpdaterHttpsTest, InstallerGoneBeforeItRunsGivesFileNotFound) {
    HttpsTestServer::Answer answer = body(_installer);
    // Removes the file by its path while the download is under way. The updater then finds nothing
    // at that path and reports fileNotFound before the verifier is called, as the count of zero
    // shows.
    answer.onRequest = [this] { QFile::remove(installerPath()); };
    _server->answer("/dl/setup.exe", answer);
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::fileNotFound);
    EXPECT_TRUE(logHas("[ERROR] [WinUpdate] update file missing: update.exe"));
    EXPECT_EQ(_verifications, 0);
}

// The installer runs elevated and its folder leads its library search: a
// folder that is not the client's own is refused before anything is
// downloaded into it, and before the installer would run from it.
// A link in the update folder's place is moved aside, the folder made
// afresh, and the installer downloaded there: nothing reaches the link's
// target.
TEST_F(UpdaterHttpsTest, AnUpdateFolderThatIsNotTheClientsOwnIsMovedAsideAndMadeAfresh) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString link = _dir.filePath(QStringLiteral("linked-update"));
    // The link stands exactly where the update folder is expected and leads to a real, empty
    // folder.
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));
    _settings.updateDir = link;
    _server->answer("/dl/setup.exe", body(_installer));
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), std::nullopt);
    EXPECT_EQ(_exitCodes, std::vector<int>{0});
    // Had the installer been written through the link, it would lie here.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    const QFileInfo fresh(link);
    // isDir() follows links and would be true for the old link too, so the second condition is
    // needed.
    EXPECT_TRUE(fresh.isDir() && !fresh.isSymLink());
    const auto run = installerRun();
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0], QDir(link).filePath("update.exe").toStdString());
    // The end of the new name is not known beforehand, so the entry is found by pattern. There
    // must be exactly one, since its name goes into the expected log entry below.
    const QStringList aside =
        QDir(_dir.path()).entryList({QStringLiteral("linked-update.refused-*")}, QDir::AllEntries | QDir::System);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(logHas("[WARN] [WinUpdate] Moved " + link.toStdString() + " aside to " +
                       _dir.filePath(aside[0]).toStdString() + " and made it afresh: " + link.toStdString() +
                       " is a link, not a folder"));
}

TEST_F(UpdaterHttpsTest, UpdateFolderIsAbsoluteAndPerUser) {
    const QString dir = UpdateSettings::defaultUpdateDir();
    EXPECT_TRUE(QDir::isAbsolutePath(dir)) << dir.toStdString();
    EXPECT_TRUE(dir.endsWith("/update"));
    UpdateSettings settings;
    settings.updateDir = dir;
    // The installer's path is always the folder plus update.exe, whatever name the link carries.
    EXPECT_EQ(settings.installerPath(), dir + "/update.exe");
    EXPECT_TRUE(UpdateSettings{}.installerPath().isEmpty()) << "no folder, no file: never the current directory";

    // An updater without a folder downloads nothing.
    _settings.updateDir.clear();
    // The server could deliver the file, so the empty request list shows that the updater stopped
    // before asking any source.
    _server->answer("/dl/setup.exe", body(_installer));
    auto updater = makeUpdater();
    EXPECT_EQ(update(*updater, _server->url("/dl/setup.exe")), UpdaterError::downloadFailed);
    EXPECT_TRUE(_server->requests().empty());
    // An empty folder joined with the file name could give a relative path, which would land in
    // the current directory.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("update.exe")));
}

TEST_F(UpdaterHttpsTest, DeleteStaleUpdate) {
    // The call is static and needs no updater object; it works on the settings it is given.
    runTask(WindowsUpdater::deleteStaleUpdate(settings()));  // nothing there: no error
    EXPECT_TRUE(log().empty());

    QFile stale(installerPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old");
    stale.close();
    runTask(WindowsUpdater::deleteStaleUpdate(settings()));
    EXPECT_FALSE(installerExists());
    // A successful removal is as silent as finding nothing; only a failure is logged.
    EXPECT_TRUE(log().empty());

    // A folder in its place cannot be removed as a file.
    ASSERT_TRUE(QDir(_updateDir.path()).mkpath("update.exe/inside"));
    runTask(WindowsUpdater::deleteStaleUpdate(settings()));
    // The reason that follows the colon is left open, so just the start of the entry is compared.
    EXPECT_TRUE(logHasPrefix("[WARN] [WinUpdate] Delete stale update.exe failed: "));
}

// A link in the update folder's place: what it points to is never removed,
// at start or when a download is cancelled; the link is moved aside and a
// folder of the client's own made in its place.
TEST_F(UpdaterHttpsTest, ALinkInTheUpdateFoldersPlaceLeavesTheFileBehindItAlone) {
    struct Row {
        const char* what;
        bool cancel;
    };
    for (const Row& row : {Row{"stale at start", false}, Row{"cancelled download", true}}) {
        SCOPED_TRACE(row.what);
        reset();
        QTemporaryDir elsewhere;
        // The file has the name that the clean-up looks for, so it would be deleted if the
        // clean-up followed the link.
        QFile kept(elsewhere.filePath("update.exe"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("not ours");
        kept.close();
        // The flag makes the name differ between rows. reset() leaves the link and what was moved
        // aside in _dir, so with one shared name the second row would also count the first row's
        // entry.
        const QString link = _dir.filePath(QStringLiteral("update-%1").arg(row.cancel));
        ASSERT_TRUE(QFile::link(elsewhere.path(), link));
        _settings.updateDir = link;

        if (row.cancel) {
            auto updater = makeUpdater();
            // No download has been started; the cancel alone has to deal with the link in the
            // folder's place.
            runTask(updater->cancel());
        } else {
            runTask(WindowsUpdater::deleteStaleUpdate(settings()));
        }
        EXPECT_TRUE(QFile::exists(elsewhere.filePath("update.exe")));
        const QFileInfo fresh(link);
        EXPECT_TRUE(fresh.isDir() && !fresh.isSymLink());
        const QStringList aside = QDir(_dir.path()).entryList({QFileInfo(link).fileName() + ".refused-*"},
                                                              QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        // The entry that was moved is still a link to the same target: the link itself was renamed
        // and the folder behind it left where it was.
        EXPECT_EQ(QFileInfo(_dir.filePath(aside[0])).symLinkTarget(), elsewhere.path());
        EXPECT_TRUE(logHasPrefix("[WARN] [WinUpdate] Moved " + link.toStdString() + " aside to " +
                                 _dir.filePath(aside[0]).toStdString() + " and made it afresh: "));
    }
}

}  // namespace
}  // namespace tovra::test
