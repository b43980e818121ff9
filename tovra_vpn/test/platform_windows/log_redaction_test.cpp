/*
 * Runs log lines through redactKeyMaterial with a list of secrets and compares the whole result.
 * Long secrets are replaced wherever they occur, short ones just where they stand as a token of
 * their own, and links and UUIDs by their shape, even when not listed. A last test checks the
 * prepared list itself: longest first, without blanks or repeats, and shared between copies.
 */
#include "tovra_vpn/platform/windows/readers/log_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovra {
namespace {

// The cases cut their shorter secrets out of this value, so that one secret really begins, ends or
// lies inside another.
const std::string kPublicKey = "PbtA-f8ZxZT5AmAGBw3_hZCHhV-xTj9yZbFMxGYjxcs";

struct RedactionCase {
    const char* name;
    // Given in the order a caller might have them, with blanks, repeats and shorter ones first;
    // the result must not depend on it.
    std::vector<std::string> secrets;
    std::string text;
    std::string expected;
};

TEST(LogRedactionTest, TheRunningKeysOwnValuesNeverReachTheLog) {
    // A short secret needs a border on both sides: "a" is replaced in "id=a," because = and the
    // comma are borders, but stays in "as". Likewise 0f3c stays in 0f3cab and 10f3c, where hiding
    // it would spoil unrelated text.
    const std::vector<RedactionCase> cases = {
        {"a public key inside a word", {kPublicKey}, "pbk=" + kPublicKey + "x refused", "pbk=<redacted>x refused"},
        {"a long user id that is no UUID",
         {"customer-4711-home"},
         "user customer-4711-home: invalid",
         "user <redacted>: invalid"},
        {"a short id as a whole token",
         {"0f3c"},
         "shortId \"0f3c\" not accepted",
         "shortId \"<redacted>\" not accepted"},
        {"a short id inside a longer token stays", {"0f3c"}, "hash 0f3cab 10f3c", "hash 0f3cab 10f3c"},
        {"a one-byte id only where it stands alone",
         {"a"},
         "a vless user id=a, as a rule",
         "<redacted> vless user id=<redacted>, as <redacted> rule"},
        {"a short id at both ends of the line", {"ab"}, "ab:ab", "<redacted>:<redacted>"},
        {"a short non-ASCII id is not cut out of a word",
         {"\xc3\xa9"},
         "caf\xc3\xa9 \xc3\xa9",
         "caf\xc3\xa9 <redacted>"},
        {"a short secret inside a long one",
         {"ab", "ab" + kPublicKey.substr(2)},
         "key ab" + kPublicKey.substr(2),
         "key <redacted>"},
        // Listed shorter first: replaced first, it would leave the rest of the longer one.
        {"a long secret that begins another",
         {kPublicKey.substr(0, 8), kPublicKey},
         "pbk=" + kPublicKey + " and " + kPublicKey.substr(0, 8) + "!",
         "pbk=<redacted> and <redacted>!"},
        {"a long secret inside another", {kPublicKey.substr(10, 12), kPublicKey}, kPublicKey, "<redacted>"},
        {"a long secret that ends another", {kPublicKey.substr(20), kPublicKey}, "x" + kPublicKey, "x<redacted>"},
        {"every occurrence", {kPublicKey}, kPublicKey + " " + kPublicKey, "<redacted> <redacted>"},
        {"an empty secret changes nothing", {""}, "nothing to hide", "nothing to hide"},
        {"one id shared by every server of the key",
         {"customer-4711-home", "", "customer-4711-home", "0f3c", "customer-4711-home"},
         "user customer-4711-home sid 0f3c",
         "user <redacted> sid <redacted>"},
        {"links and UUIDs as before",
         {"zz"},
         "vless://0b0b0b0b-1111-2222-3333-444455556666@h:443 0b0b0b0b-1111-2222-3333-444455556666 zz",
         "vless://<redacted> <redacted-id> <redacted>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the full text also catches a leftover piece of a secret and any harmless word
        // that was replaced.
        EXPECT_EQ(redactKeyMaterial(c.text, c.secrets), c.expected);
    }
}

// A run's list is ordered once and shared by both cores and their scanners:
// a key of many thousand servers has as many ids and keys.
TEST(LogRedactionTest, ARunsSecretsAreOrderedOnceAndShared) {
    const RedactionSecrets secrets({"ab", "", kPublicKey, "ab", "0f3c", kPublicKey});
    // Six entries become three: the blank and the two repeats go, and the rest stand by falling
    // length, 43, 4 and 2.
    EXPECT_EQ(secrets.ordered(), (std::vector<std::string>{kPublicKey, "0f3c", "ab"}));
    const RedactionSecrets copy = secrets;
    // Equal addresses show that a copy refers to the same list and does not duplicate it.
    EXPECT_EQ(&copy.ordered(), &secrets.ordered());
    EXPECT_TRUE(RedactionSecrets().ordered().empty());
}

}  // namespace
}  // namespace tovra
