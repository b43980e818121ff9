#include "tovra_vpn/platform/windows/fatal_scanner.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <vector>

namespace tovra {
namespace {

struct ScanCase {
    const char* name;
    std::vector<QByteArray> reads;
    bool fatal;  // whether the last read reports
};

TEST(FatalScannerTest, FindsFatalHoweverTheOutputIsCut) {
    const std::vector<ScanCase> cases = {
        {"one read", {"started\nFATAL[0000] boom\n"}, true},
        {"the word split over two reads", {"line\nFA", "TAL gone\n"}, true},
        {"a character split before the word", {"caf\xc3", "\xa9 FATAL\n"}, true},
        // A broken lead byte takes the next byte with it when decoded.
        {"a broken character right before the word", {"\xdd" "FATAL\n"}, true},
        {"a broken character in the read before", {"x\xdd", "FATAL\n"}, true},
        {"no fatal line", {"FATA", "L", "\n", "fine\n"}, false},
        {"the word split by a line break", {"FA\n", "TAL\n"}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FatalScanner scanner;
        std::optional<QString> last;
        for (const auto& read : row.reads) last = scanner.feed(read);
        EXPECT_EQ(last.has_value(), row.fatal);
    }
}

TEST(FatalScannerTest, RemembersTheLastNonEmptyLineWithinItsBound) {
    FatalScanner scanner;
    scanner.feed("first\n  second  \n\n");
    EXPECT_EQ(scanner.lastLine(), "second");
    scanner.feed(QByteArray(10000, 'x') + "\n");
    EXPECT_EQ(scanner.lastLine().size(), FatalScanner::kMaxRememberedLine);
}

}  // namespace
}  // namespace tovra
