#include "tovra_vpn/platform/windows/tovra_dll.h"
#include "tovra_vpn/platform/windows/windows_platform.h"
#include "tovra_vpn/platform/windows/win_paths.h"
#include "tovra_dll_standin_log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovra {
namespace {

using test::StandinScript;

// The folder name has Cyrillic letters and a space, so a path that is damaged on its way to the
// library shows up in the comparison.
const std::string kSingBox = "/opt/Товра VPN/lib_win/sing-box.exe";
const std::string kXray = "/opt/Товра VPN/lib_win/xray.exe";

// Members are built in this order and destroyed in reverse: paths must exist before dll is made
// from it, and script outlives the library wrapper.
class TovraDllTest : public ::testing::Test {
protected:
    StandinScript script;
    WinPaths paths{WinPaths::thisProcess()};
    TovraDll dll{paths.nativeLibrary()};
};

// The calls one core makes for `deletions` deletions.
std::vector<std::string> coreCalls(const std::string& core, int deletions) {
    std::vector<std::string> calls;
    for (int i = 0; i < deletions; ++i) {
        calls.push_back("Check" + core + "FirewallRule");
        calls.push_back("Delete" + core + "FirewallRule");
    }
    calls.push_back("Check" + core + "FirewallRule");
    calls.push_back("Add" + core + "FirewallRule");
    return calls;
}

struct FirewallCase {
    const char* label;
    // Successive answers separated by a bar. A lone "true" answers all the checks, which is how a
    // rule that never goes away is played.
    const char* checkAnswers;
    // Never above 10: after the tenth deletion one more check is made and the rule is added even
    // if that check still says "true". That makes 22 calls for one core.
    int deletions;
};

// GoogleTest finds this by argument lookup and prints the label instead of the raw bytes of the
// case.
void PrintTo(const FirewallCase& c, std::ostream* os) { *os << c.label; }

class TovraDllFirewallTest : public TovraDllTest, public ::testing::WithParamInterface<FirewallCase> {};

// Just the exact text "true" means that a rule exists. "True", "true " with a space, an empty
// answer and an error text all end the deletions and lead to the addition.
TEST_P(TovraDllFirewallTest, DeletesWhileTheRuleExistsThenAddsForEachCore) {
    const FirewallCase& c = GetParam();
    script.answer("CheckFirewallRule", c.checkAnswers);
    script.answer("CheckXrayFirewallRule", c.checkAnswers);

    dll.ensureFirewallRules(kSingBox, kXray);

    // All of sing-box's calls come before the first one for Xray; the two sequences are not
    // interleaved.
    std::vector<std::string> expected = coreCalls("", c.deletions);
    const auto xray = coreCalls("Xray", c.deletions);
    expected.insert(expected.end(), xray.begin(), xray.end());
    EXPECT_EQ(script.calls(), expected);

    std::vector<std::string> addArguments;
    for (const auto& e : script.events())
        if (e.name == "AddFirewallRule" || e.name == "AddXrayFirewallRule") addArguments.push_back(e.argument);
    // Swapped paths would leave the sequence of calls unchanged, so the argument of each addition
    // is compared too.
    EXPECT_EQ(addArguments, (std::vector<std::string>{kSingBox, kXray}));
    script.expectEachAnswerFreedOnce();
}

// The labels become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    CheckAnswers, TovraDllFirewallTest,
    ::testing::Values(FirewallCase{"TrueForever", "true", 10}, FirewallCase{"False", "false", 0},
                      FirewallCase{"CapitalTrue", "True", 0}, FirewallCase{"Empty", "", 0},
                      FirewallCase{"TrueWithSpace", "true ", 0}, FirewallCase{"TwiceThenGone", "true|true|false", 2},
                      FirewallCase{"TenThenGone", "true|true|true|true|true|true|true|true|true|true|false", 10},
                      FirewallCase{"ThenError", "true|Error: access denied", 1}),
    [](const auto& info) { return std::string(info.param.label); });

struct StopCase {
    const char* label;
    const char* singBoxChecks;
    const char* xrayChecks;
    // The complete list up to the stop, so a call made after the unreadable answer fails the
    // comparison.
    std::vector<std::string> calls;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class TovraDllFirewallStopTest : public TovraDllTest, public ::testing::WithParamInterface<StopCase> {};

// Without a readable answer it is unknown whether the rule exists, so neither a deletion nor an
// addition may follow, and a core that has not had its turn is left alone.
TEST_P(TovraDllFirewallStopTest, AnUnreadableCheckAnswerStopsAtOnce) {
    const StopCase& c = GetParam();
    script.answer("CheckFirewallRule", c.singBoxChecks);
    script.answer("CheckXrayFirewallRule", c.xrayChecks);

    EXPECT_THROW(dll.ensureFirewallRules(kSingBox, kXray), std::runtime_error);

    EXPECT_EQ(script.calls(), c.calls);
    // Also the answer that is not UTF-8 is released, exactly once.
    script.expectEachAnswerFreedOnce();
}

// InvalidAfterADelete, traced: "true" leads to a deletion, the second check is unreadable and
// throws, so no rule is added and Xray is never asked. In the Xray cases sing-box's rule has
// already been added by then and stays.
INSTANTIATE_TEST_SUITE_P(
    CheckAnswers, TovraDllFirewallStopTest,
    ::testing::Values(
        StopCase{"NullAtOnce", "<null>", "false", {"CheckFirewallRule"}},
        StopCase{"InvalidAfterADelete", "true|<invalid-utf8>", "false",
                 {"CheckFirewallRule", "DeleteFirewallRule", "CheckFirewallRule"}},
        StopCase{"XrayInvalid", "false", "<invalid-utf8>",
                 {"CheckFirewallRule", "AddFirewallRule", "CheckXrayFirewallRule"}},
        StopCase{"XrayNullAfterADelete", "false", "true|<null>",
                 {"CheckFirewallRule", "AddFirewallRule", "CheckXrayFirewallRule", "DeleteXrayFirewallRule",
                  "CheckXrayFirewallRule"}}),
    [](const auto& info) { return std::string(info.param.label); });

struct ChangeCase {
    const char* label;
    std::map<std::string, std::string> answers;
    // Counts both cores. "true|false" for sing-box makes check, delete, check, add, and Xray's
    // check and add bring it to 6.
    std::size_t calls;
    const char* error;  // nullptr: success
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.label;
}

class TovraDllChangeTest : public TovraDllTest, public ::testing::WithParamInterface<ChangeCase> {};

// Without administrator rights the firewall refuses every change: start-up
// must hear of it instead of logging that the rules were updated.
TEST_P(TovraDllChangeTest, AFailedDeletionOrAdditionIsReportedAfterBothCores) {
    const ChangeCase& c = GetParam();
    for (const auto& [name, answers] : c.answers)
        script.answer(name, answers);

    if (c.error) {
        try {
            dll.ensureFirewallRules(kSingBox, kXray);
            // Reached only when nothing was thrown; without it a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The whole text is compared because it must name the core, the change and the
            // library's answer, with several failures joined by semicolons in the order they
            // happened.
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    } else {
        EXPECT_NO_THROW(dll.ensureFirewallRules(kSingBox, kXray));
    }

    // Xray's rule is still tried when sing-box's failed.
    const auto calls = script.calls();
    // A refused deletion does not shorten the sequence. In DeleteRefusedForXray, sing-box makes 2
    // calls and Xray still makes 6: three checks, two deletions and the addition.
    EXPECT_EQ(calls.size(), c.calls);
    // The empty case is handled apart because back() on an empty vector is undefined.
    EXPECT_EQ(calls.empty() ? std::string() : calls.back(), "AddXrayFirewallRule");
    script.expectEachAnswerFreedOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TovraDllChangeTest,
    ::testing::Values(
        ChangeCase{"OkOrAnyTextWithoutError",
                   {{"CheckFirewallRule", "true|false"}, {"AddXrayFirewallRule", "done"}},
                   6,
                   nullptr},
        ChangeCase{"AddRefusedForSingBox",
                   {{"AddFirewallRule", "Error: adding the rule failed (0x80070005)"}},
                   4,
                   "firewall rules not updated: the sing-box rule was not added: Error: adding the rule failed "
                   "(0x80070005)"},
        ChangeCase{"DeleteRefusedForXray",
                   {{"CheckXrayFirewallRule", "true|true|false"}, {"DeleteXrayFirewallRule", "Error: denied|OK"}},
                   8,
                   "firewall rules not updated: the Xray rule was not removed: Error: denied"},
        ChangeCase{"EveryChangeUnreadable",
                   {{"CheckFirewallRule", "true|false"},
                    {"DeleteFirewallRule", "<invalid-utf8>"},
                    {"AddFirewallRule", "<null>"},
                    {"CheckXrayFirewallRule", "true|false"},
                    {"DeleteXrayFirewallRule", "<null>"},
                    {"AddXrayFirewallRule", "Error: blocked"}},
                   8,
                   "firewall rules not updated: the sing-box rule was not removed: the native library answered text "
                   "that is not valid UTF-8; the sing-box rule was not added: the native library answered null; the "
                   "Xray rule was not removed: the native library answered null; the Xray rule was not added: Error: "
                   "blocked"}),
    [](const auto& info) { return std::string(info.param.label); });

// A path the library would read differently, refused before any rule is touched.
TEST_F(TovraDllTest, ABadPathIsRefusedBeforeAnyCall) {
    // With a rule reported as present, a path check that came too late would show up as recorded
    // calls.
    script.answer("CheckFirewallRule", "true|false");
    // Appending the character keeps a zero byte inside the string. A C string ends there, so the
    // library would see just the part before it.
    const std::string planted = std::string("/opt/lib_win/sing-box.exe") + '\0' + "/tmp/evil.exe";
    // The byte 0xff occurs nowhere in valid UTF-8.
    const std::string notUtf8 = "/opt/\xff/xray.exe";
    EXPECT_THROW(dll.ensureFirewallRules(planted, kXray), std::invalid_argument);
    // Here the second path is the bad one, so both must be checked before sing-box's rule is
    // touched.
    EXPECT_THROW(dll.ensureFirewallRules(kSingBox, notUtf8), std::invalid_argument);
    EXPECT_TRUE(script.calls().empty());
}

// A real child, so the stand-in's job object has a process to take.
class SleepingChild {
public:
    SleepingChild() {
        _process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // Once started, the process has an id that can be handed to the library.
        EXPECT_TRUE(_process.waitForStarted());
    }
    ~SleepingChild() {
        _process.kill();
        // Waiting after the kill reaps the process, so none is left behind as a zombie.
        _process.waitForFinished();
    }
    int pid() const { return static_cast<int>(_process.processId()); }

private:
    QProcess _process;
};

struct AssignCase {
    const char* label;
    const char* answer;
    const char* error;  // nullptr: success
};

void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.label; }

class TovraDllAssignTest : public TovraDllTest, public ::testing::WithParamInterface<AssignCase> {};

// The search for "Error" respects case and looks anywhere in the answer: "no Errors" fails, while
// "error: denied" and an empty answer pass.
TEST_P(TovraDllAssignTest, OnlyAnAnswerWithErrorInItFails) {
    const AssignCase& c = GetParam();
    script.answer("AssignToJobObject", c.answer);
    SleepingChild child;

    if (c.error) {
        try {
            dll.assignToJobObject(child.pid());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // Null and invalid UTF-8 are rejected while the answer is read, so their messages lack
            // the "AssignToJobObject failed: " prefix.
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    } else {
        EXPECT_NO_THROW(dll.assignToJobObject(child.pid()));
    }

    const auto events = script.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "AssignToJobObject");
    // The exact id must arrive, since another number could put a different process into the job.
    EXPECT_EQ(events.front().argument, std::to_string(child.pid()));
    script.expectEachAnswerFreedOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TovraDllAssignTest,
    ::testing::Values(AssignCase{"Ok", "OK", nullptr}, AssignCase{"Empty", "", nullptr},
                      AssignCase{"LowerCaseError", "error: denied", nullptr},
                      AssignCase{"ErrorsPlural", "no Errors", "AssignToJobObject failed: no Errors"},
                      AssignCase{"Error", "Error", "AssignToJobObject failed: Error"},
                      AssignCase{"ErrorInside", "step 2: Error 5 (access)", "AssignToJobObject failed: step 2: Error 5 (access)"},
                      AssignCase{"Null", "<null>", "the native library answered null"},
                      AssignCase{"InvalidUtf8", "<invalid-utf8>",
                                 "the native library answered text that is not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TovraDllTest, TheProductionObjectsBindTheLibraryBesideTheExecutable) {
    const auto platform = makeWindowsPlatform();
    EXPECT_EQ(platform->paths.baseDir(), paths.baseDir());
    EXPECT_EQ(platform->paths.nativeLibrary(), paths.nativeLibrary());
    platform->native.stopSingBox();
    EXPECT_EQ(script.calls(), (std::vector<std::string>{"StopSingBox"}));
}

TEST_F(TovraDllTest, StopSingBoxReachesTheLibrary) {
    dll.stopSingBox();
    EXPECT_EQ(script.calls(), (std::vector<std::string>{"StopSingBox"}));
}

TEST_F(TovraDllTest, AMissingLibraryFailsEveryCallUntilItAppears) {
    // Taken before paths is replaced below; the copy at the end needs the original location.
    const QString installed = QString::fromStdString(paths.nativeLibrary());
    ASSERT_TRUE(QFile::exists(installed));
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    paths = WinPaths({QDir::toNativeSeparators(base.path()).toStdString(), {}, {}});
    // From here on the same object is used throughout, so the later successes come from it and not
    // from a fresh wrapper.
    dll = TovraDll(paths.nativeLibrary());
    const QString target = QString::fromStdString(paths.nativeLibrary());

    EXPECT_THROW(dll.stopSingBox(), std::runtime_error);
    EXPECT_THROW(dll.assignToJobObject(1), std::runtime_error);
    try {
        dll.ensureFirewallRules(kSingBox, kXray);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message has to contain the full path, so that a reader of the log knows which file
        // could not be loaded.
        EXPECT_NE(std::string(e.what()).find(target.toStdString()), std::string::npos) << e.what();
    }

    // A file that is no library fails the same way, without harm.
    ASSERT_TRUE(QDir().mkpath(base.filePath(QStringLiteral("lib_win"))));
    {
        QFile garbage(target);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write("MZ not a library");
    }
    EXPECT_THROW(dll.stopSingBox(), std::runtime_error);
    EXPECT_TRUE(script.calls().empty());

    // QFile::copy does not overwrite an existing file, so the garbage has to go first.
    ASSERT_TRUE(QFile::remove(target));
    ASSERT_TRUE(QFile::copy(installed, target));
    // Works although earlier calls failed: a failed load is not remembered, and the next call
    // tries again.
    EXPECT_NO_THROW(dll.ensureFirewallRules(kSingBox, kXray));
    EXPECT_NO_THROW(dll.stopSingBox());
    EXPECT_EQ(script.calls(), (std::vector<std::string>{"CheckFirewallRule", "AddFirewallRule",
                                                        "CheckXrayFirewallRule", "AddXrayFirewallRule",
                                                        "StopSingBox"}));
    script.expectEachAnswerFreedOnce();
}

// Its answers could never be released, so the library is not asked for any.
TEST_F(TovraDllTest, ALibraryWithoutFreeStringIsNeverAskedForAnAnswer) {
    paths = WinPaths({WinPaths::join(paths.baseDir(), "without_free"), {}, {}});
    dll = TovraDll(paths.nativeLibrary());
    ASSERT_TRUE(QFile::exists(QString::fromStdString(paths.nativeLibrary())));

    // The second round shows that the refusal lasts and is not just a failure of the first load.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            dll.ensureFirewallRules(kSingBox, kXray);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "the native library has no export FreeString");
        }
        // The id is never used, because the missing export is noticed before the library is
        // called.
        EXPECT_THROW(dll.assignToJobObject(1), std::runtime_error);
    }
    EXPECT_TRUE(script.calls().empty());

    // An export that answers nothing still works.
    dll.stopSingBox();
    EXPECT_EQ(script.calls(), (std::vector<std::string>{"StopSingBox"}));
}

}  // namespace
}  // namespace tovra
