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

// A variable set for one check, and what it was before put back.
class Planted {
public:
    // The old value and whether there was one are read in the initializers, before the body
    // overwrites the variable. The name is kept as a pointer, so it must outlive the object, as a
    // literal does.
    Planted(const char* name, const char* value) : _name(name), _before(qgetenv(name)), _was(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~Planted() {
        // The separate flag puts a variable that was set but empty back as empty, instead of
        // removing it.
        if (_was) qputenv(_name, _before);
        else qunsetenv(_name);
    }
    // A copy would restore the variable a second time, possibly over a later change.
    Planted(const Planted&) = delete;
    Planted& operator=(const Planted&) = delete;

private:
    const char* _name;
    QByteArray _before;
    bool _was;
};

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
    // Saved before the loop below plants a value over it; this variable is not cleared, so the
    // test has to put it back itself.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (const Row& row : rows) qputenv(row.name, "/home/user/planted");
    const std::vector<std::string> dropped = win32::dropCodeLoadingVariables();
    for (const Row& row : rows) {
        EXPECT_EQ(qEnvironmentVariableIsSet(row.name), !row.cleared) << row.name;
        // A cleared name is reported exactly once and a kept one not at all, so the returned list
        // matches what was really removed.
        EXPECT_EQ(std::count(dropped.begin(), dropped.end(), row.name), row.cleared ? 1 : 0) << row.name;
    }
    qunsetenv("TOVRA_KEPT_FOR_THE_CHECK");
    if (platform.isNull()) qunsetenv("QT_QPA_PLATFORM");
    else qputenv("QT_QPA_PLATFORM", platform);
    EXPECT_TRUE(win32::dropCodeLoadingVariables().empty()) << "nothing is left to clear";
}

TEST(OwnEnvironmentTest, ProgramsGetWhatTheyNeedToRunAndTheFolderForTheirTemporaryFiles) {
    const Planted confdir("XRAY_LOCATION_CONFDIR", "/home/user/planted");
    // Stays planted to the end of the test, so both calls below see a caller's TMPDIR that they
    // must not pass on.
    const Planted temporary("TMPDIR", "/home/user/planted");
    std::string warning;
    const std::vector<std::string> environment = win32::ownEnvironment("/run/own", warning);
    EXPECT_TRUE(warning.empty()) << warning;
    const auto has = [&](const std::string& entry) {
        // Exactly one match: a second identical entry would fail as well as a missing one.
        return std::count(environment.begin(), environment.end(), entry) == 1;
    };
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) EXPECT_TRUE(has(std::string(name) + "=/run/own")) << name;
    EXPECT_TRUE(has("PATH=" + qEnvironmentVariable("PATH").toStdString()));
    for (const std::string& entry : environment) {
        // rfind with position 0 matches at the start alone, so 0 means the entry begins with this
        // name.
        EXPECT_NE(entry.rfind("XRAY_LOCATION_CONFDIR=", 0), 0u);
        // Searches whole entries, so the planted path is also caught if it is passed on under
        // another name.
        EXPECT_EQ(entry.find("/home/user/planted"), std::string::npos) << entry;
    }
    // Without a folder of its own, none: never the caller's.
    const std::vector<std::string> without = win32::ownEnvironment({}, warning);
    for (const std::string& entry : without) EXPECT_NE(entry.rfind("TMPDIR=", 0), 0u) << entry;
}

}  // namespace
}  // namespace tovra::test
