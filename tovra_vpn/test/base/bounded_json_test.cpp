/*
 * Checks that parseBoundedJson agrees with the library's own parser up to kMaxStoredJsonDepth and
 * refuses deeper or malformed text. Results are compared as dumped text, which also reveals a
 * changed member order.
 */
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra {
namespace {

using Json = nlohmann::ordered_json;

// nested(2, "1") gives "[[1]]".
std::string nested(int levels, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// Text -> the parsed document, or nothing when it is refused.
TEST(BoundedJsonTest, ParsesWhatTheLibraryParsesWithinTheDepth) {
    struct Case {
        const char* name;
        std::string text;
        bool refused;
    };
    // Each array or object counts as one level and a scalar as none. An object around
    // kMaxStoredJsonDepth arrays is therefore one level too deep.
    const Case cases[] = {
        {"scalars", R"([null,true,false,-5,18446744073709551615,1.5e3,"x\u00e9"])", false},
        {"member order kept", R"({"b":1,"a":{"d":[1,{"z":0,"y":1}],"c":2}})", false},
        {"empty containers", R"({"a":{},"b":[],"c":[{}]})", false},
        {"top-level scalar", "42", false},
        {"deepest allowed", nested(kMaxStoredJsonDepth, "1"), false},
        {"one level too deep", nested(kMaxStoredJsonDepth + 1, "1"), true},
        {"too deep inside an object", "{\"a\":" + nested(kMaxStoredJsonDepth) + "}", true},
        {"too deep and then broken", std::string(100000, '[') + "\x01", true},
        {"invalid", R"({"a":1,})", true},
        {"trailing text", R"({"a":1} x)", true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        const Json parsed = parseBoundedJson(c.text);
        // A refusal comes back as a discarded value, not as an exception.
        EXPECT_EQ(parsed.is_discarded(), c.refused) << c.name;
        // Refused texts must skip the comparison, because Json::parse throws on malformed input.
        if (!c.refused) {
            // Same document, same member order as the library's own parse.
            EXPECT_EQ(parsed.dump(), Json::parse(c.text).dump()) << c.name;
        }
    }
}

TEST(BoundedJsonTest, RepeatedMemberKeepsItsFirstPlaceAndLastValue) {
    // The second "a" replaces the value 1 but keeps its place before "b", and the inner "x" ends
    // as [3] in the same way. Four members in the text thus leave three.
    const Json parsed = parseBoundedJson(R"({"a":1,"b":2,"a":{"x":1,"x":[3]},"c":3})");
    EXPECT_EQ(parsed.dump(), R"({"a":{"x":[3]},"b":2,"c":3})");
    EXPECT_EQ(parsed.size(), 3u);
}

TEST(BoundedJsonTest, LargeObjectKeepsEveryMemberInOrder) {
    std::string text = "{";
    // Every member but the first gets a leading comma. Without any spaces the text equals a
    // compact dump, so it can be compared directly below.
    for (int i = 0; i < 20000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    const Json parsed = parseBoundedJson(text);
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), 20000u);
    EXPECT_EQ(parsed.begin().key(), "k0");
    EXPECT_EQ(parsed.at("k19999"), 19999);
    EXPECT_EQ(parsed.dump(), text);
}

}  // namespace
}  // namespace tovra
