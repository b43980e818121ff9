#include "vpn_service_fixture.h"

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

const std::string kCountScript =
    R"ps((Get-PnpDevice | Where-Object { $_.Name -match "sing-tun Tunnel" -and $_.Status -eq "Unknown"}).Count)ps";
const std::string kRemoveScript =
    R"ps(foreach ($dev in (Get-PnpDevice | Where-Object { $_.Name -match "sing-tun Tunnel" -and $_.Status -eq "Unknown" })) { Start-Process pnputil -ArgumentList "/remove-device", "$($dev.InstanceId)" -NoNewWindow -Wait})ps";

class VpnServicePowerShellTest : public VpnServiceFixture {
protected:
    // Whether the adapter removal ran before sing-box was started.
    bool removedBeforeStart() const {
        for (const auto& item : recordOrder()) {
            if (item == "PowerShell/remove") return true;
            if (item == "sing-box/start") return false;
        }
        return false;
    }
};

TEST_F(VpnServicePowerShellTest, RunsBothScriptsByAbsolutePathWithoutProfile) {
    setEnv("TOVRA_PWSH_COUNT", "1\r\n");
    auto& vpn = service();
    connectOk(vpn);
    const auto count = records("PowerShell", "count");
    const auto remove = records("PowerShell", "remove");
    ASSERT_EQ(count.size(), 1u);
    ASSERT_EQ(remove.size(), 1u);
    EXPECT_EQ(count[0]["args"],
              nlohmann::json({"-NoProfile", "-NonInteractive", "-InputFormat", "None", kCountScript}));
    EXPECT_EQ(remove[0]["args"],
              nlohmann::json({"-NoProfile", "-NonInteractive", "-InputFormat", "None", kRemoveScript}));
    EXPECT_EQ(recordOrder().front(), "PowerShell/count");
    EXPECT_TRUE(removedBeforeStart());
    EXPECT_EQ(QDir::isAbsolutePath(QString::fromStdString(_paths->powerShell())), true);
    runTask(vpn.disconnect());
    // The clean-up removes stale adapters again.
    EXPECT_EQ(records("PowerShell", "remove").size(), 2u);
}

// PowerShell runs elevated: which module it loads and which pnputil it
// starts is never the caller's to choose.
TEST_F(VpnServicePowerShellTest, PowerShellGetsNoneOfTheCallersVariables) {
    setEnv("TOVRA_PWSH_COUNT", "1\r\n");
    setEnv("PSModulePath", path("planted"));
    setEnv("TMPDIR", path("planted"));
    auto& vpn = service();
    connectOk(vpn);
    const auto scripts = records("PowerShell");
    ASSERT_FALSE(scripts.empty());
    for (const auto& script : scripts) {
        EXPECT_FALSE(script["environment"].contains("PSModulePath"));
        EXPECT_FALSE(script["environment"].contains("TMPDIR"));
        EXPECT_EQ(script["environment"].value("PATH", ""), qEnvironmentVariable("PATH").toStdString());
    }
    runTask(vpn.disconnect());
}

// Windows PowerShell reads piped input until it ends before it runs a
// command: a child whose input stays open never answers within its limit.
TEST_F(VpnServicePowerShellTest, EveryChildStartsWithItsInputAtItsEnd) {
    setEnv("TOVRA_PWSH_COUNT", "2");
    auto settings = listeningSettings();
    settings.adapterCountTimeout = 10s;
    settings.adapterRemovalTimeout = 10s;
    auto& vpn = service(settings);
    connectOk(vpn);
    runTask(vpn.disconnect(), 15s);

    EXPECT_FALSE(logHas("WARN", "getQuantityUnknownAdapters error")) << logText();
    EXPECT_FALSE(logHas("WARN", "deleteUnknownAdapters error")) << logText();
    // Two removals: before the start (two stale adapters) and at the clean-up.
    EXPECT_EQ(records("PowerShell", "remove").size(), 2u);
    const auto scripts = records("PowerShell");
    const auto cores = records("xray", "start");
    ASSERT_EQ(scripts.size(), 3u);
    ASSERT_EQ(cores.size(), 1u);
    for (const auto& started : {scripts[0], scripts[1], scripts[2], cores[0]})
        EXPECT_EQ(started.value("inputAtEnd", false), true) << started.dump();
}

struct PowerShellCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool removedBeforeStart;
    std::string warning;  // empty: none
};

TEST_F(VpnServicePowerShellTest, CountAndRemovalFailuresNeverStopTheConnect) {
    const std::vector<PowerShellCase> cases = {
        {"two with a line break", {{"TOVRA_PWSH_COUNT", "2\n"}}, true, ""},
        {"three", {{"TOVRA_PWSH_COUNT", "3"}}, false, ""},
        {"many", {{"TOVRA_PWSH_COUNT", " 12 \n"}}, false, ""},
        {"garbage", {{"TOVRA_PWSH_COUNT", "abc"}}, true, ""},
        {"nothing", {{"TOVRA_PWSH_COUNT", ""}}, true, ""},
        {"count hangs", {{"TOVRA_PWSH_COUNT_MODE", "hang"}}, true,
         "getQuantityUnknownAdapters error: timed out after 2000 ms"},
        {"count fails", {{"TOVRA_PWSH_COUNT_MODE", "fail"}}, true,
         "getQuantityUnknownAdapters error: PowerShell exited with code 1: Get-PnpDevice : stand-in failure"},
        {"removal hangs", {{"TOVRA_PWSH_REMOVE_MODE", "hang"}}, true,
         "deleteUnknownAdapters error: timed out after 2000 ms"},
        {"removal fails", {{"TOVRA_PWSH_REMOVE_MODE", "fail"}}, true,
         "deleteUnknownAdapters error: PowerShell exited with code 1: Get-PnpDevice : stand-in failure"},
        // The count comes from the output whatever the exit code.
        {"count printed, then failed", {{"TOVRA_PWSH_COUNT", "3\n"}, {"TOVRA_PWSH_COUNT_MODE", "print-fail"}}, false,
         "getQuantityUnknownAdapters error: PowerShell exited with code 1: Get-PnpDevice : partly failed"},
    };
    auto settings = listeningSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a stand-in that hangs may meet the limit; the others get room
        // to start and answer on a loaded machine. Even the hanging one must
        // get to record itself before it is killed, or the order is unknown.
        auto hangs = [&](const std::string& mode) {
            for (const auto& [name, value] : c.env)
                if (name == mode && value == "hang") return true;
            return false;
        };
        settings.adapterCountTimeout = hangs("TOVRA_PWSH_COUNT_MODE") ? 2000ms : 10s;
        settings.adapterRemovalTimeout = hangs("TOVRA_PWSH_REMOVE_MODE") ? 2000ms : 10s;
        _service.reset();
        _events.clear();
        QFile::remove(QString::fromStdString(path("record.jsonl")));
        for (const auto& [name, value] : c.env) setEnv(name, value);
        auto& vpn = service(settings);
        const int warningsBefore = logCount("WARN");

        connectOk(vpn);
        EXPECT_EQ(removedBeforeStart(), c.removedBeforeStart);
        if (c.warning.empty()) {
            EXPECT_EQ(logCount("WARN"), warningsBefore) << logText();
        } else {
            EXPECT_TRUE(logHas("WARN", c.warning)) << logText();
        }
        // A PowerShell that timed out was killed, not left behind.
        for (const auto& r : records("PowerShell"))
            EXPECT_TRUE(runLoopUntil([&] { return !processAlive(r["pid"].get<qint64>()); }));
        runTask(vpn.disconnect(), 5s);
        for (const auto& [name, value] : c.env) qunsetenv(name.c_str());
    }
}

TEST_F(VpnServicePowerShellTest, EndlessOutputIsCutOffAtTheCap) {
    setEnv("TOVRA_PWSH_COUNT_MODE", "flood");
    auto settings = fastSettings();
    // Far beyond what the cap takes to reach: only the cap can end the script.
    settings.adapterCountTimeout = 60s;
    auto& vpn = service(settings);
    connectOk(vpn);
    EXPECT_TRUE(logHas("WARN", "getQuantityUnknownAdapters error: PowerShell printed more than 65536 bytes"))
        << logText();
    EXPECT_TRUE(removedBeforeStart());
    for (const auto& r : records("PowerShell", "count"))
        EXPECT_TRUE(runLoopUntil([&] { return !processAlive(r["pid"].get<qint64>()); }));
    runTask(vpn.disconnect(), 10s);
}

TEST_F(VpnServicePowerShellTest, MissingPowerShellIsOnlyWarnedAbout) {
    WinPaths::Folders folders = defaultFolders();
    folders.powerShell = path("no-such-folder/PowerShell.exe");
    usePaths(folders);
    auto& vpn = service();
    connectOk(vpn);
    EXPECT_TRUE(logHas("WARN", "getQuantityUnknownAdapters error: ")) << logText();
    EXPECT_TRUE(logHas("WARN", "deleteUnknownAdapters error: ")) << logText();
    runTask(vpn.disconnect());
    EXPECT_TRUE(runLoopUntil([&] { return vpn.liveProcessCount() == 0; }));
}

}  // namespace
}  // namespace tovra::test
