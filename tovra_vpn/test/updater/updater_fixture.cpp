#include "updater_fixture.h"

#include <QTextStream>

namespace tovra::test {

void UpdaterFixture::SetUp() {
    ASSERT_TRUE(m_ca.isValid()) << m_ca.error().toStdString();
    ASSERT_TRUE(m_dir.isValid() && m_updateDir.isValid());
    QFile installer(QStringLiteral(TOVRA_TEST_INSTALLER));
    ASSERT_TRUE(installer.open(QIODevice::ReadOnly));
    m_installer = installer.readAll();

    m_savedSinks = AppLoggerSinks::instance();
    AppLoggerSinks::instance().developerLog = [](std::string_view, std::string_view, std::string_view,
                                                 std::string_view) {};
    AppLoggerSinks::instance().filePath = m_dir.filePath("app.log");
    reset();
    ASSERT_TRUE(m_server->isListening());
}

void UpdaterFixture::reset() {
    m_server = std::make_unique<HttpsTestServer>(m_ca);
    QFile::remove(m_dir.filePath("app.log"));
    QFile::remove(m_dir.filePath("installer-run"));
    QFile::remove(installerPath());
    m_exitCodes.clear();
    m_verifications = 0;
    m_verifierAccepts = true;
    m_verifiedPublisher.clear();
    qputenv("TOVRA_TEST_INSTALLER_MARK", m_dir.filePath("installer-run").toLocal8Bit());
    qputenv("TOVRA_TEST_INSTALLER_MODE", "ok");

    m_settings = UpdateSettings{};
    m_settings.updateDir = m_updateDir.path();
    m_settings.fileServerUrl = m_server->url("/updates/");
    m_settings.installerPublisher = kPublisher;
    m_settings.extraCaCertificates = {m_ca.caCertificate};
    m_settings.exitProcess = [this](int code) { m_exitCodes.push_back(code); };
    // Stands in for Authenticode: reads through the held handle, as the real check does.
    m_settings.verifier = [this](const win32::InstallerFile& file,
                                 const std::string& publisher) -> std::optional<std::string> {
        ++m_verifications;
        m_verifiedPublisher = publisher;
        if (!m_verifierAccepts) return "not signed";
        const auto bytes = file.readAll();
        if (QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())) != m_installer)
            return "not the expected installer";
        return std::nullopt;
    };
}

void UpdaterFixture::TearDown() { AppLoggerSinks::instance() = m_savedSinks; }

UpdateSettings UpdaterFixture::settings() { return m_settings; }

std::optional<UpdaterError> UpdaterFixture::update(WindowsUpdater& updater, const QString& link,
                                                   std::chrono::milliseconds limit) {
    return runTask(updater.downloadAndRun(link), limit);
}

std::vector<std::string> UpdaterFixture::installerRun() const {
    std::vector<std::string> lines;
    QFile file(m_dir.filePath("installer-run"));
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines.push_back(line.toStdString());
    return lines;
}

std::vector<std::string> UpdaterFixture::log() const {
    std::vector<std::string> entries;
    QFile file(m_dir.filePath("app.log"));
    if (!file.open(QIODevice::ReadOnly)) return entries;
    for (const QByteArray& line : file.readAll().split('\n')) {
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
    for (const auto& line : log())
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace tovra::test
