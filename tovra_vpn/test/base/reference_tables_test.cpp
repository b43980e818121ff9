// Compares the built-in tables row by row with the reference rows in
// data/display_tables.tsv (one tab-separated row per line, first cell the kind).
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/repositories/local/settings_repository_impl.h"
#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/domain/entities/location_group.h"
#include "tovra_vpn/domain/entities/vless_location.h"
#include "tovra_vpn/domain/entities/vless_sort_type.h"

#include <QString>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tovra {
namespace {

using Row = std::vector<std::string>;

// Collects the rows of one kind in file order, without the kind cell, so r[0] is the first cell
// after it. Splitting with getline drops an empty last cell: "x", tab, "1", tab yields two cells,
// not three. As the tests index cells directly, the final cell of a row must not be empty.
std::vector<Row> rows(const std::string& kind) {
    std::ifstream file(std::string(TOVRA_BASE_TEST_DATA) + "/display_tables.tsv");
    // EXPECT is used because ASSERT needs a function returning void. A missing file gives an empty
    // result, which the size assertions in the tests then stop at.
    EXPECT_TRUE(file.good()) << "reference rows missing";
    std::vector<Row> out;
    std::string line;
    while (std::getline(file, line)) {
        Row cells;
        std::stringstream stream(line);
        std::string cell;
        while (std::getline(stream, cell, '\t')) cells.push_back(cell);
        if (!cells.empty() && cells[0] == kind) out.emplace_back(cells.begin() + 1, cells.end());
    }
    return out;
}

// Goes through QString because lowering single bytes would not handle letters outside ASCII in
// UTF-8. The length is passed along since a string_view need not end in a null character.
std::string lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

TEST(ReferenceTablesTest, Languages) {
    const auto expected = rows("language");
    // Both the declared count and the list of values must match the rows before the loop indexes
    // them in step.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(AppLanguage::kCount));
    ASSERT_EQ(AppLanguage::values().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& r = expected[i];  // index, value, code, own name, flag, direction, fills circle
        const AppLanguage language = AppLanguage::values()[i];
        // Row i is compared with value i, so the order of the table is checked along with its
        // contents.
        EXPECT_EQ(std::to_string(language.index()), r[0]);
        EXPECT_EQ(language.name(), r[1]);
        EXPECT_EQ(language.code(), r[2]);
        EXPECT_EQ(language.nativeName(), r[3]) << r[2];
        EXPECT_EQ(language.flag(), r[4]) << r[2];
        EXPECT_EQ(language.textDirection() == TextDirection::rightToLeft ? "rtl" : "ltr", r[5]) << r[2];
        EXPECT_EQ(language.flagFillsCircle() ? "true" : "false", r[6]) << r[2];
        EXPECT_EQ(language.flagAsset(), "assets/flags_circle/" + r[4] + ".webp");
        EXPECT_EQ(language.toString(), "AppLanguage." + r[1]);
        // Looking a code up must lead back to the same language. As equality is checked per row,
        // two languages sharing a code would fail here.
        EXPECT_EQ(AppLanguage::fromCode(r[2]), language);
        // Codes are compared exactly.
        EXPECT_EQ(AppLanguage::fromCode(QString::fromStdString(r[2]).toUpper().toStdString()), std::nullopt) << r[2];
        // The region is made up, so the match has to come from the language part alone.
        EXPECT_EQ(AppLanguage::fromDeviceLocale(r[2] + "_XX"), language);
    }
}

TEST(ReferenceTablesTest, Locations) {
    const auto expected = rows("location");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(VlessLocation::kCount));
    ASSERT_EQ(VlessLocation::values().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& r = expected[i];  // index, display name, value name, square asset, circle asset
        const VlessLocation& location = VlessLocation::values()[i];
        // The stored index has to equal the position in the file, because the title check below
        // compares indexes with row numbers.
        EXPECT_EQ(std::to_string(location.index()), r[0]);
        EXPECT_EQ(location.displayName(), r[1]);
        EXPECT_EQ(location.name(), r[2]) << r[1];
        EXPECT_EQ(location.squareFlagAsset(), r[3]) << r[1];
        EXPECT_EQ(location.circleFlagAsset(), r[4]) << r[1];
        EXPECT_EQ(location.toString(), "VlessLocation." + r[2]);
        // Matching takes the first row, in order, whose name the title contains.
        const std::string title = "[" + r[1] + "] 7";
        // Works out the expected match from the reference rows alone. It need not be row i: if row
        // 2 were "Foo" and row 5 "Foobar", the title "[Foobar] 7" would give 2. The loop ends at
        // row i at the latest, since a title contains its own name.
        std::size_t first = 0;
        while (lower(title).find(lower(expected[first][1])) == std::string::npos) ++first;
        const auto found = VlessLocation::fromTitle(title);
        // Stops the test when nothing was found, as the next line dereferences the result.
        ASSERT_TRUE(found) << title;
        EXPECT_EQ(found->index(), static_cast<int>(first)) << title;
        // An all-capitals name without the surrounding text must lead to the same row, so matching
        // ignores letter case.
        EXPECT_EQ(VlessLocation::fromTitle(QString::fromStdString(r[1]).toUpper().toStdString())->index(),
                  static_cast<int>(first));
    }
}

TEST(ReferenceTablesTest, LocationGroups) {
    const auto expected = rows("group");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(LocationGroup::kCount));
    ASSERT_EQ(LocationGroup::values().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& r = expected[i];  // index, value, markers joined by "|", label key, icon
        const LocationGroup group = LocationGroup::values()[i];
        EXPECT_EQ(std::to_string(group.index()), r[0]);
        EXPECT_EQ(group.name(), r[1]);
        std::string markers;
        // The separator goes in front of every marker but the first, which rebuilds the joined
        // form of the file; a changed marker order would therefore fail too.
        for (auto marker : group.markers()) markers += (markers.empty() ? "" : "|") + std::string(marker);
        EXPECT_EQ(markers, r[2]) << r[1];
        EXPECT_EQ(group.labelKey(), r[3]);
        EXPECT_EQ(group.iconAsset(), r[4]);
        EXPECT_EQ(group.toString(), "LocationGroup." + r[1]);
        // Every marker word, in any letter case and with spaces around, selects
        // the first group in order that has a word it contains.
        std::stringstream words(r[2]);
        std::string word;
        while (std::getline(words, word, '|')) {
            // The search runs over all groups in order, as an earlier group may have a marker
            // contained in this word: "a" in group 0 would win over "ab" in group 3. It stops at
            // group i at the latest, because a word contains itself.
            std::size_t first = 0;
            for (; first < expected.size(); ++first) {
                std::stringstream others(expected[first][2]);
                std::string other;
                bool contains = false;
                while (std::getline(others, other, '|')) contains = contains || word.find(other) != std::string::npos;
                if (contains) break;
            }
            // Spaces and capitals are added to show that the lookup trims its input and ignores
            // case.
            const std::string marker = "  " + QString::fromStdString(word).toUpper().toStdString() + " ";
            const auto found = LocationGroup::fromFlag(marker);
            ASSERT_TRUE(found) << marker;
            EXPECT_EQ(found->index(), static_cast<int>(first)) << marker;
        }
    }
}

TEST(ReferenceTablesTest, SortOrders) {
    const auto expected = rows("sort");
    // The array below has exactly two entries, so this check also keeps the loop within its
    // bounds.
    ASSERT_EQ(expected.size(), 2u);
    const VlessSortType values[] = {VlessSortType::byPing, VlessSortType::byAlphabet};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Ties the numeric value of the enum to the file, so reordering the enumerators fails here
        // even if their names stay the same.
        EXPECT_EQ(std::to_string(static_cast<int>(values[i])), expected[i][0]);
        EXPECT_EQ(enumName(values[i]), expected[i][1]);
        EXPECT_EQ(toString(values[i]), "VlessSortType." + expected[i][1]);
        EXPECT_EQ(vlessSortTypeFromName(expected[i][1]), values[i]);
    }
}

TEST(ReferenceTablesTest, FailureTexts) {
    // Lists the failures that each subtype can be built as. Within a subtype the order must follow
    // the file, since the messages are compared as vectors; the order of the subtypes does not
    // matter, as both sides are maps.
    const std::map<std::string, std::vector<FailurePtr>> built = {
        {"ServerFailure", {ServerFailure::create(std::nullopt)}},
        {"NetworkFailure",
         {NetworkFailure::subscriptionUnavailable(), NetworkFailure::keysUnavailable(), NetworkFailure::noConnection()}},
        {"UnknownFailure", {UnknownFailure::instance()}},
        {"KeyValidationFailure", {KeyValidationFailure::invalidKey(), KeyValidationFailure::invalidResponse()}},
        {"KeyReissuedFailure", {KeyReissuedFailure::instance()}},
        {"DuplicateKeyFailure", {DuplicateKeyFailure::instance()}},
        {"SubscriptionExpiredFailure", {SubscriptionExpiredFailure::instance()}},
        {"SubscriptionTokenFailure", {SubscriptionTokenFailure::instance()}},
        {"MaskNotAllowedFailure", {MaskNotAllowedFailure::instance()}},
        {"AuthFailure", {AuthFailure::instance()}},
        {"TvSessionInvalidFailure", {TvSessionInvalidFailure::instance()}},
    };
    std::map<std::string, std::vector<std::string>> expected;
    // Gathers repeated rows of one subtype under its name in file order, such as the three texts
    // of NetworkFailure.
    for (const Row& r : rows("failure")) expected[r[0]].push_back(r[1]);
    ASSERT_EQ(expected.size(), built.size());
    // Collected over all failures: the 14 objects of 11 subtypes have to yield exactly 11 kinds,
    // as they do when each subtype has one kind of its own.
    std::set<FailureKind> kinds;
    for (const auto& [subtype, failures] : built) {
        std::vector<std::string> messages;
        for (const auto& failure : failures) {
            messages.push_back(failure->message());
            kinds.insert(failure->kind());
            EXPECT_FALSE(failure->code()) << subtype;
        }
        // A subtype missing from the file gets an empty list through operator[], so it shows up as
        // a mismatch and does not crash the test.
        EXPECT_EQ(messages, expected[subtype]) << subtype;
    }
    EXPECT_EQ(kinds.size(), built.size());
}

TEST(ReferenceTablesTest, SettingKeys) {
    // Pairs the name used in the file with the constant in the code, so a changed key string fails
    // under a readable name.
    const std::map<std::string, std::string> keys = {
        {"locale", SettingsRepositoryImpl::kLocaleKey},
        {"sortType", SettingsRepositoryImpl::kSortTypeKey},
        {"connectMode", SettingsRepositoryImpl::kConnectModeKey},
        {"dnsHidden", SettingsRepositoryImpl::kDnsHiddenKey},
        {"autoRoute", SettingsRepositoryImpl::kAutoRouteKey},
        {"receiveBetaUpdates", SettingsRepositoryImpl::kReceiveBetaKey},
        {"snis", SettingsRepositoryImpl::kSnisKey},
    };
    const auto expected = rows("setting");
    ASSERT_EQ(expected.size(), keys.size());
    for (const Row& r : expected) {
        // Checked first because at() would throw on an unknown name. Together with the equal sizes
        // it also means that no key is left out, as long as the file repeats no row.
        ASSERT_TRUE(keys.count(r[0])) << r[0];
        EXPECT_EQ(keys.at(r[0]), r[1]) << r[0];
    }
}

}  // namespace
}  // namespace tovra
