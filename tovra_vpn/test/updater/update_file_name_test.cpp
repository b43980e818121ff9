/*
 * Checks how an update link is turned into a local file name, and which names are accepted at all.
 * The first test runs a table of links against expected names, with update.exe as the fallback;
 * the second asks the acceptance rule directly.
 */
#include "tovra_vpn/platform/windows/updater/update_file_name.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

TEST(UpdateFileName, FromLink) {
    const struct {
        const char* link;
        const char* name;
    } rows[] = {
        {"https://cdn.example.invalid/dl/WINDOWS_VirerOVU_2.1.0.exe", "WINDOWS_VirerOVU_2.1.0.exe"},
        // The marker wins over the path, and runs to the end of the link.
        {"https://cdn.example.invalid/get?f=WINDOWS_VirerOVU_2.1.0-beta.exe", "WINDOWS_VirerOVU_2.1.0-beta.exe"},
        {"https://cdn.example.invalid/a/b/setup-2.1.exe", "setup-2.1.exe"},
        {"https://cdn.example.invalid/a/setup%2D2.1.exe", "setup-2.1.exe"},
        {"https://cdn.example.invalid", "update.exe"},
        {"https://cdn.example.invalid/", "update.exe"},
        {"https://cdn.example.invalid/a/", "update.exe"},
        {"", "update.exe"},
        {"not a link at all", "update.exe"},
        // Unsafe names fall back.
        {"https://cdn.example.invalid/a/..%2F..%2Fevil.exe", "update.exe"},
        {"https://cdn.example.invalid/a/..", "update.exe"},
        {"https://cdn.example.invalid/a/x..exe", "update.exe"},
        {"https://cdn.example.invalid/a/%5C..%5Cevil.exe", "update.exe"},
        {"https://cdn.example.invalid/a/setup%20me.exe", "update.exe"},
        {"https://cdn.example.invalid/a/%D1%84.exe", "update.exe"},
        {"https://cdn.example.invalid/x/WINDOWS_VirerOVU/../../etc", "update.exe"},
        {"https://cdn.example.invalid/x/WINDOWS_VirerOVU_1.exe?sig=a&b", "update.exe"},
        {"https://cdn.example.invalid/x/WINDOWS_VirerOVU_1.exe#frag", "update.exe"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(_fileNameFromLink(QString::fromUtf8(row.link)).toStdString(), row.name) << row.link;
}

TEST(UpdateFileName, AllowList) {
    EXPECT_TRUE(isSafeUpdateFileName("Tovra_Setup-2.0.9.exe"));
    EXPECT_TRUE(isSafeUpdateFileName("a"));
    EXPECT_FALSE(isSafeUpdateFileName(""));
    // The two literals join into "..", the parent folder.
    EXPECT_FALSE(isSafeUpdateFileName("."  "."));
    EXPECT_FALSE(isSafeUpdateFileName("a/b"));
    EXPECT_FALSE(isSafeUpdateFileName("a\\b"));
    EXPECT_FALSE(isSafeUpdateFileName("a:b"));
    // The limit lies between these two lines: 255 characters pass, 256 do not.
    EXPECT_FALSE(isSafeUpdateFileName(QString(256, 'a')));
    EXPECT_TRUE(isSafeUpdateFileName(QString(255, 'a')));
}

}  // namespace
}  // namespace tovra
