// What the client keeps of the environment it was started with, for itself
// and for the programs it starts.
#include "tovra_vpn/platform/windows/win32/own_environment.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tovra::test {
namespace {

TEST(OwnEnvironmentTest, VariablesThatNameCodeForTheClientAreClearedAndNoOthers) {
    struct Row {
        const char* name;
        bool cleared;
    };
    const Row rows[] = {
        {"QT_PLUGIN_PATH", true},       {"QT_QPA_PLATFORM_PLUGIN_PATH", true}, {"QT_QPA_GENERIC_PLUGINS", true},
        {"QT_STYLE_OVERRIDE", true},    {"OPENSSL_CONF", true},                {"OPENSSL_MODULES", true},
        // The tests' own platform choice and other settings stay.
        {"QT_QPA_PLATFORM", false},     {"TOVRA_KEPT_FOR_THE_CHECK", false},
    };
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (const Row& row : rows) qputenv(row.name, "/home/user/planted");
    const std::vector<std::string> dropped = win32::dropCodeLoadingVariables();
    for (const Row& row : rows) {
        EXPECT_EQ(qEnvironmentVariableIsSet(row.name), !row.cleared) << row.name;
        EXPECT_EQ(std::count(dropped.begin(), dropped.end(), row.name), row.cleared ? 1 : 0) << row.name;
    }
    qunsetenv("TOVRA_KEPT_FOR_THE_CHECK");
    if (platform.isNull()) qunsetenv("QT_QPA_PLATFORM");
    else qputenv("QT_QPA_PLATFORM", platform);
    EXPECT_TRUE(win32::dropCodeLoadingVariables().empty()) << "nothing is left to clear";
}

TEST(OwnEnvironmentTest, ProgramsGetWhatTheyNeedToRunAndTheFolderForTheirTemporaryFiles) {
    qputenv("XRAY_LOCATION_CONFDIR", "/home/user/planted");
    qputenv("TMPDIR", "/home/user/planted");
    std::string warning;
    const std::vector<std::string> environment = win32::ownEnvironment("/run/own", warning);
    qunsetenv("XRAY_LOCATION_CONFDIR");
    qunsetenv("TMPDIR");
    EXPECT_TRUE(warning.empty()) << warning;
    const auto has = [&](const std::string& entry) {
        return std::count(environment.begin(), environment.end(), entry) == 1;
    };
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) EXPECT_TRUE(has(std::string(name) + "=/run/own")) << name;
    EXPECT_TRUE(has("PATH=" + qEnvironmentVariable("PATH").toStdString()));
    for (const std::string& entry : environment) {
        EXPECT_NE(entry.rfind("XRAY_LOCATION_CONFDIR=", 0), 0u);
        EXPECT_EQ(entry.find("/home/user/planted"), std::string::npos) << entry;
    }
}

}  // namespace
}  // namespace tovra::test
