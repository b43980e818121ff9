/*
 * Feeds raw output to a scanner in chosen pieces and checks its two results: the answer of each
 * feed call, which has a value once a FATAL word is found, and the remembered last line. The
 * scanner carries state from one feed to the next, so each case starts with a fresh one. Where a
 * key is involved, setSecrets comes before the first feed, and the remembered text must be
 * redacted first and shortened afterwards.
 */
#include "tovra_vpn/platform/windows/readers/fatal_scanner.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace tovra {
namespace {

struct ScanCase {
    const char* name;
    // One element per feed call, so the borders between elements are the cuts under test.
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
        // Each answer overwrites the one before, so a fatal line must be completed by the last
        // read of its case.
        for (const auto& read : row.reads) last = scanner.feed(read);
        EXPECT_EQ(last.has_value(), row.fatal);
    }
}

TEST(FatalScannerTest, RemembersTheLastNonEmptyLineWithinItsBound) {
    FatalScanner scanner;
    // The blank line at the end must not replace "second", and the spaces around it are trimmed.
    scanner.feed("first\n  second  \n\n");
    EXPECT_EQ(scanner.lastLine(), "second");
    scanner.feed(QByteArray(10000, 'x') + "\n");
    EXPECT_EQ(scanner.lastLine().size(), FatalScanner::kMaxRememberedLine);
}

const std::string kKey = "PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs";

TEST(FatalScannerTest, TheLastLineIsRedactedWholeBeforeItIsCut) {
    struct Case {
        const char* name;
        std::vector<QByteArray> reads;
        QString lastLine;
    };
    const QByteArray key = QByteArray::fromStdString(kKey);
    // The key starts at unit 500, so cutting at 512 before redacting would leave its first 12
    // characters readable. Redacted first, the line has 500 + 10 + 5 = 515 units and loses just
    // the end of " tail".
    const QString kept(500, QLatin1Char('x'));
    const std::vector<Case> cases = {
        {"a key across the cut", {QByteArray(500, 'x') + key + " tail\n"}, kept + "<redacted> tail"},
        {"a key across the cut and two reads", {QByteArray(500, 'x') + key.left(20), key.mid(20) + "\n"},
         kept + "<redacted>"},
        // Only the start of a line longer than the scanner keeps is reported:
        // its later reads begin inside it, perhaps inside a key.
        {"a line longer than the scanner keeps",
         {"begin " + QByteArray(5000, 'y') + key.left(20), key.mid(20) + " end\n"},
         QStringLiteral("begin ") + QString(506, QLatin1Char('y'))},
        {"a line after one that was too long",
         {QByteArray(5000, 'y') + key.left(20), key.mid(20) + " end\nnext " + key + "\n"},
         QStringLiteral("next <redacted>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FatalScanner scanner;
        scanner.setSecrets({kKey});
        for (const auto& read : c.reads) scanner.feed(read);
        EXPECT_EQ(scanner.lastLine(), c.lastLine.left(FatalScanner::kMaxRememberedLine));
        EXPECT_FALSE(scanner.lastLine().contains(QString::fromStdString(kKey.substr(0, 8))));
        // Offset 20 is where the split cases divide the key, so this catches a second half that
        // was taken for harmless text.
        EXPECT_FALSE(scanner.lastLine().contains(QString::fromStdString(kKey.substr(20, 8))));
    }
}

TEST(FatalScannerTest, TheCutKeepsCharactersWhole) {
    FatalScanner scanner;
    // U+1F600 takes two UTF-16 units; the cut falls between them.
    scanner.feed(QByteArray(511, 'x') + "\xf0\x9f\x98\x80\n");
    // 511 units plus the first half of the pair would make 512; the half is dropped, leaving the
    // line one unit short of the bound.
    EXPECT_EQ(scanner.lastLine(), QString(511, QLatin1Char('x')));
}

}  // namespace
}  // namespace tovra
