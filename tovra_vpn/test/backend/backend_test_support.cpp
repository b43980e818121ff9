/*
 * Gives the tests one log for the whole process, queries on a part of it, and a scan for secrets
 * once all tests are done. Each query reads the file again, cuts it at the start of the current
 * section and splits the rest into entries. The final scan ignores sections and reads the log from
 * its beginning.
 */
#include "backend_test_support.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace tovra::test {

namespace {

static_assert(std::string_view(kTestAppSecret).size() == 40);

// One entry: its level, tag and full text (continuation lines included).
struct Entry {
    std::string level;
    std::string tag;
    std::string text;
};

// A line that does not begin with a timestamp, level and tag belongs to the entry before it, so an
// error text on the next line keeps the level of its entry. Lines ahead of the first head are
// dropped.
std::vector<Entry> entries(const std::string& log) {
    static const std::regex head(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+ \[([A-Z]+)\] \[([^\]]*)\] )");
    std::vector<Entry> out;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        std::smatch match;
        if (std::regex_search(line, match, head))
            out.push_back({match[1], match[2], line});
        else if (!out.empty())
            out.back().text += "\n" + line;
        start = end + 1;
    }
    return out;
}

// Gives an empty text when there is no log file or it cannot be opened, so queries then find
// nothing instead of failing.
std::string wholeLog() {
    const auto path = AppLogger::filePath();
    if (!path) return {};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Offset in bytes into the log file, shared by startLogSection() and logText().
std::size_t& sectionStart() {
    static std::size_t start = 0;
    return start;
}

// Sets the log up for the whole process and scans it when every test ran:
// nothing secret may be in an entry above DEBUG.
class LogScanEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        _directory = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(_directory->isValid());
        runTask(AppLogger::initialize(_directory->path()));
    }
    // Runs after the last test and covers all sections, so a leak counts even if a later
    // startLogSection() hid it from the queries.
    void TearDown() override {
        const std::string log = wholeLog();
        const auto leaks = leakedEntries(log, {kTestAppSecret, kTokenMark, kLinkMark, "standin-account-token"});
        for (const auto& leak : leaks) ADD_FAILURE() << "secret in the log above DEBUG: " << leak;
        // The application secret is not written at any level.
        if (log.find(kTestAppSecret) != std::string::npos) ADD_FAILURE() << "the application secret is in the log";
    }

private:
    std::unique_ptr<QTemporaryDir> _directory;
};

// Registers during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new LogScanEnvironment);

}  // namespace

std::string logText() {
    const std::string log = wholeLog();
    // If the log is shorter than the remembered offset, substr would throw, so the whole log is
    // used instead.
    return sectionStart() <= log.size() ? log.substr(sectionStart()) : log;
}

void startLogSection() { sectionStart() = wholeLog().size(); }

// Counts entries, not occurrences, and an empty text matches every entry with that level and tag.
int logCount(std::string_view level, std::string_view tag, std::string_view text) {
    int count = 0;
    for (const auto& entry : entries(logText()))
        if (entry.level == level && entry.tag == tag && entry.text.find(text) != std::string::npos) ++count;
    return count;
}

bool logHas(std::string_view level, std::string_view tag, std::string_view text) {
    return logCount(level, tag, text) > 0;
}

// Lists an entry once even if it holds several secrets. Empty secrets are skipped, as an empty
// text would be found in every entry.
std::vector<std::string> leakedEntries(const std::string& log, const std::vector<std::string>& secrets) {
    std::vector<std::string> leaks;
    for (const auto& entry : entries(log)) {
        if (entry.level == "DEBUG") continue;
        for (const auto& secret : secrets)
            if (!secret.empty() && entry.text.find(secret) != std::string::npos) {
                leaks.push_back(entry.text);
                break;
            }
    }
    return leaks;
}

}  // namespace tovra::test
