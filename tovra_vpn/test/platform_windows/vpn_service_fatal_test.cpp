/*
 * Checks that a core which prints a fatal line or exits ends the whole run exactly once, with a
 * matching error in the exception, the status event and the log. Each table row scripts one core's
 * output and its moment; the single test body cues it, connects, fires the trigger where the row
 * needs one, and then compares. During a connect the failure must come out of the connect itself,
 * afterwards as an event alone. Secrets must stay out of the log in every row that ends the run.
 */
#include "vpn_service_fixture.h"

#include "entities/vpn_exception.h"

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// Decides how the output is released: atStart needs no trigger, duringWait is fired once both
// cores are in the job object, and afterConnected once the connect has succeeded.
enum class When { atStart, duringWait, afterConnected };

struct FatalCase {
    const char* name;
    std::string prefix;  // the stand-in's variables
    std::string action;  // fatal | exit
    std::string stream;
    std::string text;
    When when;
    // Where the text is cut in two: 3 parts "FATAL" into "FAT" and "AL", and 1 falls inside the
    // three UTF-8 bytes of the check mark. The client must join the pieces before it searches or
    // decodes.
    int split = -1;
    int exitCode = 1;
    // Empty when the output must not end the run.
    std::string error;     // the "DISCONNECTED" error, and what connect throws during connect
    // Differs from the error in its control characters: a line break stays real in the error but
    // is written as a backslash and an n in the log, which keeps the entry on one line.
    std::string errorLog;  // the ERROR line's message
};

// Keeps the test names readable in CTest.
void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

// Must stand above the table, as must the key below: constants in one file are initialised in
// order, and the rows build their texts from both.
const std::string kUuid = "0b0b0b0b-1111-2222-3333-444455556666";
// The REALITY key of testKey()'s servers; their short id is "ab".
const std::string kPublicKey = "PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs";

// Rows are filled by position, so a new field belongs at the end of the struct. In the short id's
// row "ab" is redacted as a word of its own, while the same letters inside "tab" stay.
const std::vector<FatalCase> kCases = {
    {"SingBoxStderrAtStart", "TOVRA_SINGBOX", "fatal", "stderr", "FATAL[0000] start service: boom\n", When::atStart, -1,
     1, "sing-box error: FATAL[0000] start service: boom\n", "sing-box FATAL: FATAL[0000] start service: boom\\n"},
    {"SingBoxStdoutDuringWait", "TOVRA_SINGBOX", "fatal", "stdout", "FATAL tun: no adapter\n", When::duringWait, -1, 1,
     "sing-box error: FATAL tun: no adapter\n", "sing-box FATAL: FATAL tun: no adapter\\n"},
    {"XrayStderrDuringWaitSplitInTheWord", "TOVRA_XRAY", "fatal", "stderr", "FATAL[0000] split\n", When::duringWait, 3,
     1, "xray error: FATAL[0000] split\n", "xray FATAL: FATAL[0000] split\\n"},
    {"SingBoxSplitInsideACharacter", "TOVRA_SINGBOX", "fatal", "stderr", "\u2713 FATAL x\n", When::duringWait, 1, 1,
     "sing-box error: \u2713 FATAL x\n", "sing-box FATAL: \u2713 FATAL x\\n"},
    {"XrayStdoutAfterConnected", "TOVRA_XRAY", "fatal", "stdout", "FATAL app: lost\n", When::afterConnected, -1, 1,
     "xray error: FATAL app: lost\n", "xray FATAL: FATAL app: lost\\n"},
    {"LowerCaseDoesNotCount", "TOVRA_SINGBOX", "fatal", "stderr", "fatal: not really\n", When::afterConnected, -1, 1,
     "", ""},
    {"XrayExitsAtStartLikeAPortClash", "TOVRA_XRAY", "exit", "stdout", "Failed to start: main: port in use\n",
     When::atStart, -1, 23, "xray error: exited with code 23 (last output: Failed to start: main: port in use)",
     "xray exited with code 23 (last output: Failed to start: main: port in use)"},
    {"SingBoxExitsSilentlyAfterConnected", "TOVRA_SINGBOX", "exit", "stdout", "", When::afterConnected, -1, 0,
     "sing-box error: exited with code 0", "sing-box exited with code 0"},
    {"KeyMaterialStaysOutOfTheErrorLog", "TOVRA_SINGBOX", "fatal", "stderr",
     "FATAL outbound vless://" + kUuid + "@198.51.100.10:443?pbk=x#Home user " + kUuid + "\n", When::afterConnected, -1,
     1, "sing-box error: FATAL outbound vless://<redacted> user <redacted-id>\n",
     "sing-box FATAL: FATAL outbound vless://<redacted> user <redacted-id>\\n"},
    {"TheRunningKeysValuesStayOutOfTheErrorLog", "TOVRA_XRAY", "fatal", "stderr",
     "FATAL reality: pbk=" + kPublicKey + " sid ab (tab)\n", When::afterConnected, -1, 1,
     "xray error: FATAL reality: pbk=<redacted> sid <redacted> (tab)\n",
     "xray FATAL: FATAL reality: pbk=<redacted> sid <redacted> (tab)\\n"},
    // The hop's id glued to a word, where only the run's own secrets find it.
    {"TheHopIdStaysOutOfTheErrorLog", "TOVRA_XRAY", "fatal", "stderr", "FATAL vless: user {hop-id}x rejected\n",
     When::afterConnected, -1, 1, "xray error: FATAL vless: user <redacted>x rejected\n",
     "xray FATAL: FATAL vless: user <redacted>x rejected\\n"},
    // Output is outside text: it cannot add a line of its own to the log.
    {"AForgedLineInTheOutputStaysInItsEntry", "TOVRA_SINGBOX", "fatal", "stderr",
     "FATAL a\n2026-01-01T00:00:00.000 [INFO] [VpnWindows] forged\x1b[0m\n", When::afterConnected, -1, 1,
     "sing-box error: FATAL a\n2026-01-01T00:00:00.000 [INFO] [VpnWindows] forged\x1b[0m\n",
     "sing-box FATAL: FATAL a\\n2026-01-01T00:00:00.000 [INFO] [VpnWindows] forged\\x1b[0m\\n"},
    // Redacted as a whole line, then cut: the key spans the cut.
    {"AKeySpanningTheCutOfTheLastLineStaysOutOfTheErrorLog", "TOVRA_XRAY", "exit", "stdout",
     std::string(495, 'x') + " pbk=" + kPublicKey + " more\n", When::afterConnected, -1, 23,
     "xray error: exited with code 23 (last output: " + std::string(495, 'x') + " pbk=<redacted> m)",
     "xray exited with code 23 (last output: " + std::string(495, 'x') + " pbk=<redacted> m)"},
};

class VpnServiceFatalTest : public VpnServiceFixture, public ::testing::WithParamInterface<FatalCase> {
protected:
    // Takes the id from the configuration, which must still be there after the run has ended. An
    // unopenable file gives "", which the test rejects before searching the log for it.
    std::string hopIdOfTheRun() const {
        QFile file(QString::fromStdString(runtimeFile("xrayconfig.json")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        const auto config = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        return config.value("/inbounds/0/settings/clients/0/id"_json_pointer, "");
    }
};

TEST_P(VpnServiceFatalTest, EndsTheRunOnce) {
    const FatalCase& c = GetParam();
    const bool duringConnect = c.when != When::afterConnected;
    cue(c.prefix, c.action, c.stream, c.text, c.when != When::atStart, c.split, c.exitCode);
    auto settings = fastSettings();
    // During connect only the failure may end the wait.
    if (duringConnect) settings.startSettle = 60s;
    auto& vpn = service(settings);

    if (duringConnect) {
        auto connect = startConnect(vpn);
        if (c.when == When::duringWait) {
            // Also stops if the connect ends early, so that a premature failure is reported below
            // without sitting out the wait.
            ASSERT_TRUE(runLoopUntil([&] { return nativeCalls("AssignToJobObject") == 2 || connect.done(); }));
            fireTrigger();
        }
        ASSERT_TRUE(runLoopUntil([&] { return connect.done(); }, 10s));
        try {
            connect.rethrow();
            FAIL() << "connect went through";
        } catch (const VpnException& e) {
            const auto code = c.prefix == "TOVRA_XRAY" ? VpnErrorCode::xrayStartFailed : VpnErrorCode::singBoxStartFailed;
            EXPECT_EQ(e, VpnException(code, c.error));
        }
    } else {
        connectOk(vpn);
        fireTrigger();
    }

    // The row whose output must not count: the run goes on with both cores alive, and the checks
    // for an ended run are skipped.
    if (c.error.empty()) {
        runLoopFor(150ms);
        EXPECT_FALSE(hasStatus("DISCONNECTED"));
        EXPECT_EQ(logCount("ERROR"), 0);
        EXPECT_EQ(vpn.liveProcessCount(), 2);
        return;
    }
    ASSERT_TRUE(runLoopUntil([&] { return hasStatus("DISCONNECTED"); }));
    EXPECT_EQ(lastEvent("DISCONNECTED")->error, c.error);
    EXPECT_TRUE(runLoopUntil([&] { return allGone() && standinChildren().empty(); })) << "a core was left running";
    EXPECT_EQ(vpn.apiPort(), std::nullopt);
    if (duringConnect) {
        EXPECT_FALSE(hasStatus("CONNECTED"));
    }
    // Leaves time for a second report, for instance from the other core being stopped, before
    // errors and events are counted.
    runLoopFor(50ms);
    EXPECT_EQ(logCount("ERROR"), 1) << logText();
    EXPECT_TRUE(logHas("ERROR", c.errorLog)) << logText();
    if (c.name == std::string("KeyMaterialStaysOutOfTheErrorLog")) {
        EXPECT_EQ(logText().find(kUuid), std::string::npos);
    }
    EXPECT_EQ(logText().find(kPublicKey), std::string::npos);
    // Catches a key cut before it was redacted. In the last row 495 letters and " pbk=" make 500
    // characters, so cutting the raw line at 512 would leave the key's first 12, which the search
    // for the whole key misses.
    EXPECT_EQ(logText().find(kPublicKey.substr(0, 12)), std::string::npos);
    const std::string hopId = hopIdOfTheRun();
    ASSERT_FALSE(hopId.empty());
    EXPECT_EQ(logText().find(hopId), std::string::npos);
    // One end, one event.
    int disconnected = 0;
    for (const auto& s : statuses()) disconnected += s == "DISCONNECTED";
    EXPECT_EQ(disconnected, 1);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, VpnServiceFatalTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovra::test
