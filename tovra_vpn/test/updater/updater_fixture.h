#pragma once

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/testing/log_sinks_scope.h"
#include "https_test_server.h"
#include "tovra_vpn/platform/windows/updater/windows_updater.h"
#include "support/run_task.h"
#include "test_ca.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra::test {

// An updater against loopback servers: the link and the update-file server
// are paths of one HTTPS server; the stand-in installer is what it serves.
class UpdaterFixture : public ::testing::Test {
protected:
    static constexpr const char* kPublisher = "Tovra Test Publisher";
    // Two pinned certificates, as during a certificate change.
    static constexpr const char* kSignerPins =
        "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0,"
        "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";

    void SetUp() override;
    void TearDown() override;
    // A fresh server, settings and records (for table rows).
    void reset();

    // The settings of the next updater; SFTP is unset (fails like an unreachable server).
    UpdateSettings settings();
    std::unique_ptr<WindowsUpdater> makeUpdater() { return std::make_unique<WindowsUpdater>(settings()); }
    std::optional<UpdaterError> update(WindowsUpdater& updater, const QString& link,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30));

    QString installerPath() const { return _updateDir.filePath("update.exe"); }
    bool installerExists() const { return QFile::exists(installerPath()); }
    // Lines of the started installer's record: its path, then its arguments.
    std::vector<std::string> installerRun() const;
    // "end" when the installer found its input at its end, "open" when not.
    std::string installerInput() const;
    // "[LEVEL] [tag] message" of every log entry so far.
    std::vector<std::string> log() const;
    bool logHas(const std::string& entry) const;
    bool logHasPrefix(const std::string& prefix) const;

    TestCa _ca;
    std::unique_ptr<HttpsTestServer> _server;
    QTemporaryDir _dir;
    QTemporaryDir _updateDir;
    QByteArray _installer;
    std::vector<int> _exitCodes;
    int _verifications = 0;
    bool _verifierAccepts = true;
    std::string _verifiedPublisher;
    std::string _verifiedPins;
    UpdateSettings _settings;

private:
    std::optional<LogSinksScope> _logs;
};

}  // namespace tovra::test
