#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace tovra::test {

// A value that differs from a base value in one field only.
template <typename V>
struct FieldChange {
    const char* field;
    V changed;
};

// One change per field, each visible to equality, the text form, the hash
// and the JSON form (where the type has them), and kept by a JSON round trip.
// A field that one of them leaves out fails here.
template <typename V>
void expectEveryFieldCounts(const V& base, const std::vector<FieldChange<V>>& changes, std::size_t members) {
    EXPECT_EQ(changes.size(), members) << "one change per field";
    std::set<std::string> seen;
    for (const auto& c : changes) {
        EXPECT_TRUE(seen.insert(c.field).second) << c.field << " listed twice";
        EXPECT_NE(c.changed, base) << c.field;
        EXPECT_NE(c.changed.toString(), base.toString()) << c.field;
        if constexpr (requires { base.hash(); }) {
            EXPECT_NE(c.changed.hash(), base.hash()) << c.field;
        }
        if constexpr (requires { base.toJson(); }) {
            EXPECT_NE(c.changed.toJson().dump(), base.toJson().dump()) << c.field;
            EXPECT_EQ(V::fromJson(nlohmann::ordered_json::parse(c.changed.toJson().dump())), c.changed) << c.field;
        }
    }
}

}  // namespace tovra::test
