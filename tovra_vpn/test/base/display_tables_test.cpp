/*
 * Pins the tables behind the interface's languages, countries, server groups and sort orders to
 * literal values. A test either walks a whole table through values(), which checks its order and
 * completeness too, or feeds rows of input and expected result to a lookup and prints the input of
 * a row that fails. An empty optional as the expected result means that the lookup must find
 * nothing, which keeps a miss apart from a fallback such as English. The tests share no state, so
 * they can run in any order.
 */
#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/domain/entities/location_group.h"
#include "tovra_vpn/domain/entities/vless_location.h"
#include "tovra_vpn/domain/entities/vless_sort_type.h"

#include <gtest/gtest.h>

#include <set>

namespace tovra {
namespace {

TEST(AppLanguageTest, OrderAndRows) {
    std::string codes;
    // Joining the codes checks order and completeness in one comparison: a language added, dropped
    // or moved changes the string. Each code brings its own space, hence the one at the end of the
    // expected text.
    for (AppLanguage language : AppLanguage::values()) codes += std::string(language.code()) + " ";
    EXPECT_EQ(codes, "ru en uk ar zh hi es pt id fr ja de vi ko tr fa ms my ");
    // index() has to equal the position in values(), so "ru" is 0 and "my" is 17.
    for (int i = 0; i < AppLanguage::kCount; ++i) EXPECT_EQ(AppLanguage::values()[static_cast<std::size_t>(i)].index(), i);

    const AppLanguage ar = AppLanguage::ar;
    EXPECT_EQ(ar.nativeName(), "العربية");
    EXPECT_EQ(ar.flag(), "SaudiArabia");
    EXPECT_EQ(ar.textDirection(), TextDirection::rightToLeft);
    EXPECT_TRUE(ar.flagFillsCircle());
    // The file name comes from the flag, not from the language code: "en" leads to UnitedKingdom.
    EXPECT_EQ(AppLanguage(AppLanguage::en).flagAsset(), "assets/flags_circle/UnitedKingdom.webp");
    EXPECT_EQ(AppLanguage(AppLanguage::pt).nativeName(), "Português (Pt-BR)");
    EXPECT_EQ(AppLanguage(AppLanguage::my).toString(), "AppLanguage.my");
    EXPECT_EQ(AppLanguage(AppLanguage::id).locale().language(), QLocale::Indonesian);

    // Collecting over the whole table also catches a property set on a language that should not
    // have it. The two sets differ by "my", whose flag fills the circle though its text runs left
    // to right, so neither property can be derived from the other.
    std::set<std::string> rtl, fills;
    for (AppLanguage language : AppLanguage::values()) {
        if (language.textDirection() == TextDirection::rightToLeft) rtl.insert(std::string(language.code()));
        if (language.flagFillsCircle()) fills.insert(std::string(language.code()));
    }
    EXPECT_EQ(rtl, (std::set<std::string>{"ar", "fa"}));
    EXPECT_EQ(fills, (std::set<std::string>{"ar", "fa", "my"}));
}

// Nothing is normalised before the match: upper case, a region suffix or a leading space each turn
// "en" into a miss. A missing code gives an empty result as well, not a default language.
TEST(AppLanguageTest, FromCodeIsExact) {
    struct Case {
        std::optional<std::string_view> code;
        std::optional<AppLanguage> expected;
    };
    const Case cases[] = {
        {"pt", AppLanguage::pt}, {"en", AppLanguage::en},  {"my", AppLanguage::my}, {"EN", std::nullopt},
        {"en-US", std::nullopt}, {"en_US", std::nullopt}, {" en", std::nullopt},   {"", std::nullopt},
        {std::nullopt, std::nullopt}, {"xx", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLanguage::fromCode(c.code), c.expected) << std::string(c.code.value_or("<none>"));
}

// Unlike fromCode(), this lookup always has an answer here: the part before "_" or "-" decides,
// and an unknown or empty locale becomes English. "ru_RU.UTF-8" gives ru, and the older code "in"
// still gives id. Case counts: "UK" ends as English, not Ukrainian. "EN_us" alone could not show
// that, since a match and the fallback look the same there.
TEST(AppLanguageTest, FromDeviceLocale) {
    struct Case {
        std::string_view locale;
        AppLanguage expected;
    };
    const Case cases[] = {
        {"in", AppLanguage::id},    {"in_ID", AppLanguage::id}, {"in-XX", AppLanguage::id},
        {"he_IL", AppLanguage::en}, {"iw", AppLanguage::en},    {"de_AT", AppLanguage::de},
        {"zh_TW", AppLanguage::zh}, {"pt-BR", AppLanguage::pt}, {"ru_RU.UTF-8", AppLanguage::ru},
        {"C", AppLanguage::en},     {"", AppLanguage::en},      {"EN_us", AppLanguage::en},
        {"UK", AppLanguage::en},
    };
    for (const auto& c : cases) EXPECT_EQ(AppLanguage::fromDeviceLocale(c.locale), c.expected) << c.locale;
    EXPECT_EQ(AppLanguage::fromDeviceLocale(QLocale(QLocale::Ukrainian, QLocale::Ukraine)), AppLanguage::uk);
    // Hebrew has no row in the table, so the QLocale overload falls back to English just as
    // "he_IL" and "iw" do.
    EXPECT_EQ(AppLanguage::fromDeviceLocale(QLocale(QLocale::Hebrew, QLocale::Israel)), AppLanguage::en);
}

TEST(VlessLocationTest, NamesAndAssets) {
    // Stops the test on a wrong size, because the checks below index into the table and take its
    // first and last entries.
    ASSERT_EQ(VlessLocation::values().size(), 86u);
    struct Case {
        std::string_view displayName;
        const char* name;
        const char* circle;
    };
    // The three forms can't be built from one another by a simple rule: Bosnia has "And" in its
    // name but "and" in its file, and Malta's file is MaltaFix.
    const Case cases[] = {
        {"USA", "usa", "assets/flags_circle/USA.webp"},
        {"UAE", "uae", "assets/flags_circle/UAE.webp"},
        {"United Kingdom", "unitedKingdom", "assets/flags_circle/UnitedKingdom.webp"},
        {"Bosnia and Herzegovina", "bosniaAndHerzegovina", "assets/flags_circle/BosniaandHerzegovina.webp"},
        {"Malta", "malta", "assets/flags_circle/MaltaFix.webp"},
        {"Russia", "russia", "assets/flags_circle/Russia.webp"},
    };
    for (const auto& c : cases) {
        const auto location = VlessLocation::fromTitle(c.displayName);
        // Has to be an ASSERT: the lines after it dereference the optional.
        ASSERT_TRUE(location) << c.displayName;
        EXPECT_EQ(location->displayName(), c.displayName);
        EXPECT_EQ(location->name(), c.name);
        EXPECT_EQ(location->circleFlagAsset(), c.circle);
    }
    EXPECT_EQ(VlessLocation::fromTitle("Malta")->squareFlagAsset(), "assets/flags/MaltaFix.webp");
    EXPECT_EQ(VlessLocation::values().front().displayName(), "Russia");
    EXPECT_EQ(VlessLocation::values().back().displayName(), "Nigeria");
    EXPECT_EQ(VlessLocation::values()[25].toString(), "VlessLocation.unitedKingdom");
    // A name used twice would leave the set smaller than the table's 86 entries.
    std::set<std::string> unique;
    for (const auto& location : VlessLocation::values()) unique.insert(location.name());
    EXPECT_EQ(unique.size(), 86u);
}

// A recognised title is shown as the country's display name plus the first number in it: "🇩🇪
// GERMANY-12 fast 7" becomes "Germany 12", and the 7 is dropped. Without a number the country
// stands alone, and a title with no known country, such as "Frankfurt", is shown unchanged.
TEST(VlessLocationTest, FromTitleAndShownTitle) {
    struct Case {
        std::string_view title;
        std::optional<std::string_view> country;
        std::string_view shown;
    };
    const Case cases[] = {
        {"Germany 3", "Germany", "Germany 3"},
        {"Frankfurt", std::nullopt, "Frankfurt"},
        {"Jerusalem", "USA", "USA"},  // "usa" is a substring and comes before Israel
        {"🇩🇪 GERMANY-12 fast 7", "Germany", "Germany 12"},
        {"south korea #2", "South Korea", "South Korea 2"},
        {"Нидерланды", std::nullopt, "Нидерланды"},
        {"", std::nullopt, ""},
        {"Russia", "Russia", "Russia"},
    };
    for (const auto& c : cases) {
        const auto location = VlessLocation::fromTitle(c.title);
        if (c.country) {
            ASSERT_TRUE(location) << c.title;
            EXPECT_EQ(location->displayName(), *c.country) << c.title;
        } else {
            EXPECT_FALSE(location) << c.title;
        }
        EXPECT_EQ(VlessLocation::shownTitle(c.title), c.shown) << c.title;
    }
}

// Each marker is put to both functions, since "autoloca" is a mark of its own and belongs to no
// group. Both ignore case and outer spaces, but isAutoloca() compares the whole text, so
// "autoloca2" fails, while fromFlag() accepts further words, as in "Games EU". "Gaming" shows that
// a similar word is not enough.
TEST(LocationGroupTest, FromFlagAndAutoloca) {
    struct Case {
        std::optional<std::string_view> marker;
        std::optional<LocationGroup> group;
        bool autoloca;
    };
    const Case cases[] = {
        {"Ultra Roblox", LocationGroup::ultra, false},
        {"Россия-1", LocationGroup::russian, false},
        {"RU Серв", LocationGroup::russian, false},
        {"  ТОРРЕНТ ", LocationGroup::torrents, false},
        {"Games EU", LocationGroup::games, false},
        {"Gaming", std::nullopt, false},
        {"Белые списки", LocationGroup::whitelist, false},
        {"vip", std::nullopt, false},
        {"autoloca", std::nullopt, true},
        {"  AutoLoca ", std::nullopt, true},
        {"autoloca2", std::nullopt, false},
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const std::string label(c.marker.value_or("<none>"));
        EXPECT_EQ(LocationGroup::fromFlag(c.marker), c.group) << label;
        EXPECT_EQ(LocationGroup::isAutoloca(c.marker), c.autoloca) << label;
    }
    // Keys and icons don't follow the constants' names: games uses a Roblox label and regular a
    // "serverBasic" icon, so renaming a constant must not change them.
    EXPECT_EQ(LocationGroup(LocationGroup::games).labelKey(), "locationGroupRoblox");
    EXPECT_EQ(LocationGroup(LocationGroup::regular).iconAsset(), "assets/server_icons/serverBasic.png");
    EXPECT_EQ(LocationGroup(LocationGroup::torrents).toString(), "LocationGroup.torrents");
}

TEST(VlessSortTypeTest, Names) {
    EXPECT_EQ(toString(VlessSortType::byPing), "VlessSortType.byPing");
    // The lookup takes the bare name, without the "VlessSortType." that toString() puts in front,
    // and is case-sensitive.
    EXPECT_EQ(vlessSortTypeFromName("byAlphabet"), VlessSortType::byAlphabet);
    EXPECT_EQ(vlessSortTypeFromName("ByPing"), std::nullopt);
}

}  // namespace
}  // namespace tovra
