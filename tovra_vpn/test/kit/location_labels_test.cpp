// Labels, titles, flags and group icons of servers.
#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/presentation/common/view_helpers/location_group_ui.h"
#include "tovra_vpn/presentation/common/view_helpers/vless_static_ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tovra {
namespace {

// A server with a title and a group marker only. Leaving `group` out means no marker at all, which
// is a different input from an empty or blank one.
VlessStatic server(std::string title, std::optional<std::string> group = std::nullopt) {
    VlessStatic::Fields fields;
    fields.title = std::move(title);
    fields.group = std::move(group);
    return VlessStatic(fields);
}

// Holds both languages side by side, looked up directly, so a test can compare them without
// switching the language of the whole program.
class LocationLabelsTest : public ::testing::Test {
protected:
    std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(AppLocale(QStringLiteral("en")));
    std::unique_ptr<AppLocalizations> ru = lookupAppLocalizations(AppLocale(QStringLiteral("ru")));
};

// Markers are matched without regard to case or outer spaces, and by a part of the text: "  ULTRA
// fast " is an ultra group. A marker that fits no group becomes its own name, trimmed but with its
// case kept, so "  Premium Plus " reads "Premium Plus".
TEST_F(LocationLabelsTest, GroupNameAndIconByMarker) {
    struct Row {
        std::optional<std::string> marker;
        QString name;  // English
        // Empty only where there is no group, that is for a missing, empty or blank marker.
        std::optional<std::string> icon;
    };
    // Shared by the standard group and by markers that fit no group.
    const std::string basic = "assets/server_icons/serverBasic.png";
    const Row rows[] = {
        {std::nullopt, "No group", std::nullopt},
        {"", "No group", std::nullopt},
        {"   ", "No group", std::nullopt},
        {"  ULTRA fast ", "Ultra servers", "assets/server_icons/serverUltra.png"},
        {"ультра", "Ultra servers", "assets/server_icons/serverUltra.png"},
        {"Whitelist", "White lists", "assets/server_icons/serverWl.png"},
        {"белые списки", "White lists", "assets/server_icons/serverWl.png"},
        {"regular", "Standard servers", basic},
        {"Обычные", "Standard servers", basic},
        {"Russian", "RU servers", "assets/server_icons/serverGU.png"},
        {"RU Серверы", "RU servers", "assets/server_icons/serverGU.png"},
        {"warp+", "Roblox and Gemini", "assets/server_icons/serverRobloxGemini.png"},
        {"Gemini", "Roblox and Gemini", "assets/server_icons/serverRobloxGemini.png"},
        {"Torrent", "Torrents", "assets/server_icons/serverTorrent.png"},
        {"magnet", "Torrents", "assets/server_icons/serverTorrent.png"},
        // The groups are tried in order: ultra comes before torrents.
        {"ultra torrent", "Ultra servers", "assets/server_icons/serverUltra.png"},
        {"  Premium Plus ", "Premium Plus", basic},
        // The automatic marker is no group of its own: shown as it is.
        {" AutoLoca ", "AutoLoca", basic},
    };
    for (const Row& row : rows) {
        // The view points into the row's own string, which outlives both calls.
        const auto marker = row.marker ? std::optional<std::string_view>(*row.marker) : std::nullopt;
        const std::string what = row.marker.value_or("<none>");
        EXPECT_EQ(locationGroupName(*en, marker), row.name) << what;
        EXPECT_EQ(locationGroupIcon(marker), row.icon) << what;
    }
    // Compared with the Russian table's own entry, so a reworded translation does not break the
    // test.
    EXPECT_EQ(locationGroupName(*ru, "ultra"), ru->locationGroupUltra());
    EXPECT_EQ(locationGroupName(*ru, std::nullopt), ru->locationGroupNone());
}

// The title is rebuilt from the country and the first number, wherever the two stand: "Server
// NL-12 Netherlands" gives "Netherlands 12", and "🇩🇪 germany #2 fast 5" gives "Germany 2", the 5
// being dropped.
TEST_F(LocationLabelsTest, ServerTitleFlagAndBlockLabel) {
    struct Row {
        VlessStatic server;
        QString title;
        std::string flag;
        // Independent of `flag`: "Germany 1" in the automatic group still yields Germany's picture
        // while this is true. A title with the Russian word for optimal sets it without any group.
        bool noCountryFlag;
        // Empty for a missing, blank or automatic group; otherwise the group's name, as
        // locationGroupName() words it in the cases here.
        std::optional<QString> blockLabel;
    };
    // The picture for a title in which no known country is found.
    const std::string map = "assets/country_map.png";
    const Row rows[] = {
        {server("Germany"), "Germany", "assets/flags_circle/Germany.webp", false, std::nullopt},
        {server("🇩🇪 germany #2 fast 5"), "Germany 2", "assets/flags_circle/Germany.webp", false, std::nullopt},
        {server("Server NL-12 Netherlands"), "Netherlands 12", "assets/flags_circle/Netherlands.webp", false,
         std::nullopt},
        {server("United Kingdom 3", "ultra"), "United Kingdom 3", "assets/flags_circle/UnitedKingdom.webp", false,
         QString("Ultra servers")},
        {server("Malta 1"), "Malta 1", "assets/flags_circle/MaltaFix.webp", false, std::nullopt},
        // Digits but no known country: the title as it is.
        {server("Node 42"), "Node 42", map, false, std::nullopt},
        {server("Germany", "   "), "Germany", "assets/flags_circle/Germany.webp", false, std::nullopt},
        {server("Germany", "Premium"), "Germany", "assets/flags_circle/Germany.webp", false, QString("Premium")},
        // The automatic group: the optimal title, the map, no label.
        {server("Germany 1", "  AUTOLOCA "), "Optimal location", "assets/flags_circle/Germany.webp", true,
         std::nullopt},
        {server("ОПТИМАЛЬНАЯ локация"), "ОПТИМАЛЬНАЯ локация", map, true, std::nullopt},
        {server("Оптимальный USA"), "USA", "assets/flags_circle/USA.webp", true, std::nullopt},
    };
    for (const Row& row : rows) {
        const std::string what = row.server.title() + " / " + row.server.group().value_or("<none>");
        EXPECT_EQ(locationDisplayTitle(*en, row.server), row.title) << what;
        EXPECT_EQ(VlessStaticUi::flagAsset(row.server), row.flag) << what;
        EXPECT_EQ(locationHasNoCountryFlag(row.server), row.noCountryFlag) << what;
        EXPECT_EQ(locationBlockLabel(*en, row.server), row.blockLabel) << what;
    }
    // In the automatic group the server's own title plays no part, so even "x" gets the optimal
    // title.
    EXPECT_EQ(locationDisplayTitle(*ru, server("x", "autoloca")), ru->optimalLocationTitle());
    // The country is found inside a longer text, in lower case and with a space in its name.
    EXPECT_EQ(VlessStaticUi::location(server("a south korea node"))->displayName(), "South Korea");
    EXPECT_FALSE(VlessStaticUi::location(server("Node 42")).has_value());
    EXPECT_EQ(VlessStaticUi::displayTitle(server("Node 42")), "Node 42");
}

}  // namespace
}  // namespace tovra
