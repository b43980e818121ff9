/*
 * Sets up what a WindowsUpdater test needs: a loopback HTTPS server, an update folder, a log file
 * that can be read back, and settings whose hooks replace the process exit and the signature
 * check. SetUp() loads the installer's bytes and redirects the log once, then calls reset(), which
 * table tests call again for each row. Changes to _settings belong after reset() and before
 * makeUpdater(), which passes on a copy.
 */
#include "updater_fixture.h"

#include <QTextStream>

namespace tovra::test {

void UpdaterFixture::SetUp() {
    ASSERT_TRUE(_ca.isValid()) << _ca.error().toStdString();
    ASSERT_TRUE(_dir.isValid() && _updateDir.isValid());
    QFile installer(QStringLiteral(TOVRA_TEST_INSTALLER));
    ASSERT_TRUE(installer.open(QIODevice::ReadOnly));
    _installer = installer.readAll();

    // Drops the developer log and sends entries to app.log, the file that log() parses.
    _logs.emplace([this](AppLoggerSinks& sinks) {
        sinks.developerLog = [](std::string_view, std::string_view, std::string_view, std::string_view) {};
        sinks.filePath = _dir.filePath("app.log");
    });
    reset();
    ASSERT_TRUE(_server->isListening());
}

void UpdaterFixture::reset() {
    // The new server starts without answers or recorded requests. Links built from the old one
    // must not be used after this.
    _server = std::make_unique<HttpsTestServer>(_ca);
    QFile::remove(_dir.filePath("app.log"));
    QFile::remove(_dir.filePath("installer-run"));
    QFile::remove(_dir.filePath("installer-run.input"));
    QFile::remove(installerPath());
    _exitCodes.clear();
    _verifications = 0;
    _verifierAccepts = true;
    _verifiedPublisher.clear();
    _verifiedPins.clear();
    qputenv("TOVRA_TEST_INSTALLER_MARK", _dir.filePath("installer-run").toLocal8Bit());
    // The variable belongs to the whole test process, so a row that chose another mode is undone
    // here.
    qputenv("TOVRA_TEST_INSTALLER_MODE", "ok");

    _settings = UpdateSettings{};
    _settings.updateDir = _updateDir.path();
    _settings.fileServerUrl = _server->url("/updates/");
    _settings.sftpModule = QStringLiteral(TOVRA_SFTP_MODULE);
    _settings.installerPublisher = kPublisher;
    _settings.installerSignerSha256 = kSignerPins;
    _settings.extraCaCertificates = {_ca.caCertificate};
    // Records the code instead of ending the process, so the test goes on and can check it.
    _settings.exitProcess = [this](int code) { _exitCodes.push_back(code); };
    // Stands in for Authenticode: reads through the held handle, as the real check does.
    _settings.verifier = [this](const win32::InstallerFile& file,
                                const win32::InstallerSigner& signer) -> std::optional<std::string> {
        // Counted before any refusal, so a count of zero proves that the updater did not get as
        // far as the check.
        ++_verifications;
        _verifiedPublisher = signer.publisher;
        _verifiedPins = signer.certificateSha256;
        if (!_verifierAccepts) return "not signed";
        const auto bytes = file.readAll();
        // A truncated or altered download differs from the bytes loaded in SetUp() and is refused.
        if (QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())) != _installer)
            return "not the expected installer";
        return std::nullopt;
    };
}

// Ends the redirection while the folder that holds app.log still exists.
void UpdaterFixture::TearDown() { _logs.reset(); }

UpdateSettings UpdaterFixture::settings() { return _settings; }

std::optional<UpdaterError> UpdaterFixture::update(WindowsUpdater& updater, const QString& link,
                                                   std::chrono::milliseconds limit) {
    return runTask(updater.downloadAndRun(link), limit);
}

std::vector<std::string> UpdaterFixture::installerRun() const {
    std::vector<std::string> lines;
    QFile file(_dir.filePath("installer-run"));
    // No record means that the installer did not start, and tests take the empty result as that.
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines.push_back(line.toStdString());
    return lines;
}

std::string UpdaterFixture::installerInput() const {
    QFile file(_dir.filePath("installer-run.input"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::vector<std::string> UpdaterFixture::log() const {
    std::vector<std::string> entries;
    QFile file(_dir.filePath("app.log"));
    if (!file.open(QIODevice::ReadOnly)) return entries;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // An entry starts with its time, whose year begins with 20, followed by " [LEVEL]".
        // Skipping one character past the match drops the space, so the result starts at
        // "[LEVEL]"; other lines are left out.
        const qsizetype start = line.indexOf(" [");
        if (start >= 0 && line.startsWith("20")) entries.push_back(line.mid(start + 1).toStdString());
    }
    return entries;
}

bool UpdaterFixture::logHas(const std::string& entry) const {
    for (const auto& line : log())
        if (line == entry) return true;
    return false;
}

bool UpdaterFixture::logHasPrefix(const std::string& prefix) const {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test and
    // not a search.
    for (const auto& line : log())
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace tovra::test
