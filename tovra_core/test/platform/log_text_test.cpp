/*
 * Checks how foreign text is escaped for a log line: a table pairs raw text with the expected
 * output, and one loop compares them. Printable text passes unchanged, while control characters,
 * line separators and invalid UTF-8 come out as visible backslash escapes.
 */
#include "platform/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra {
namespace {

TEST(OutsideText, CannotEndItsLineForgeAnotherOrDriveATerminal) {
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"plain text stays", "ok [200] {\"a\":1} C:\\dir", "ok [200] {\"a\":1} C:\\dir"},
        {"letters of every script stay", "Москва 東京 🌍 مرحبا", "Москва 東京 🌍 مرحبا"},
        {"a forged line", "ok\n2026-01-01T00:00:00.000 [ERROR] [API] forged",
         "ok\\n2026-01-01T00:00:00.000 [ERROR] [API] forged"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"terminal escapes", "\x1b[31mred\x1b[0m\x07", "\\x1b[31mred\\x1b[0m\\x07"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 controls", "a\xc2\x85" "b\xc2\x9b" "c", "a\\u0085b\\u009bc"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"bytes that are not UTF-8", "bad\xff\xfe" "byte\xc3", "bad\\xff\\xfebyte\\xc3"},
        {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a sequence cut short", "\xe2\x82", "\\xe2\\x82"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outsideText(c.text), c.logged) << c.name;
    }
}

}  // namespace
}  // namespace tovra
