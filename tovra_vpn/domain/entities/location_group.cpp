/*
 * Describes the server groups in one table and finds the group for a server's marker text. The
 * enumerator's index selects the row, so rows() must list the groups in enumerator order. fromFlag
 * and isAutoloca both compare the marker after normalised() has trimmed and lower-cased it.
 */
#include "tovra_vpn/domain/entities/location_group.h"

#include <QString>

namespace tovra {

namespace {

struct GroupRow {
    std::string_view name;
    std::vector<std::string_view> markers;
    std::string_view labelKey;
    std::string_view icon;
};

// Built on first use and kept for the whole run, so the references and views handed out by the
// accessors stay valid.
const std::array<GroupRow, LocationGroup::kCount>& rows() {
    static const std::array<GroupRow, LocationGroup::kCount> all = {{
        {"ultra", {"ultra", "ультра"}, "locationGroupUltra", "assets/server_icons/serverUltra.png"},
        {"whitelist", {"whitelist", "белые"}, "locationGroupWhitelist", "assets/server_icons/serverWl.png"},
        {"regular", {"regular", "обычные"}, "locationGroupRegular", "assets/server_icons/serverBasic.png"},
        {"russian", {"russian", "росс", "ru серв"}, "locationGroupRussian", "assets/server_icons/serverGU.png"},
        {"games",
         {"warp", "roblox", "gemini", "game", "гейм"},
         "locationGroupRoblox",
         "assets/server_icons/serverRobloxGemini.png"},
        {"torrents", {"торрент", "torrent", "magnet"}, "locationGroupTorrents", "assets/server_icons/serverTorrent.png"},
    }};
    return all;
}

const GroupRow& row(LocationGroup group) { return rows()[static_cast<std::size_t>(group.index())]; }

// Goes through QString because lower-casing must also work for Cyrillic: " УЛЬТРА " becomes
// "ультра". No marker gives an empty text, which isAutoloca answers with false.
QString normalised(std::optional<std::string_view> marker) {
    if (!marker) return {};
    return QString::fromUtf8(marker->data(), static_cast<qsizetype>(marker->size())).trimmed().toLower();
}

}  // namespace

std::string_view LocationGroup::name() const { return row(*this).name; }
const std::vector<std::string_view>& LocationGroup::markers() const { return row(*this).markers; }
std::string_view LocationGroup::labelKey() const { return row(*this).labelKey; }
std::string_view LocationGroup::iconAsset() const { return row(*this).icon; }
std::string LocationGroup::toString() const { return "LocationGroup." + std::string(name()); }

const std::array<LocationGroup, LocationGroup::kCount>& LocationGroup::values() {
    static const std::array<LocationGroup, kCount> all = {ultra, whitelist, regular, russian, games, torrents};
    return all;
}

std::optional<LocationGroup> LocationGroup::fromFlag(std::optional<std::string_view> marker) {
    const QString text = normalised(marker);
    // Only a marker that is exactly "autoloca" is left out; "autoloca ultra" goes on to the search
    // and gives ultra.
    if (text.isEmpty() || text == QLatin1String(kAutolocaMarker.data(), kAutolocaMarker.size())) return std::nullopt;
    // The order of values() decides when several groups match: "ultra games" contains both "ultra"
    // and "game" and gives ultra.
    for (LocationGroup group : values())
        for (auto word : group.markers())
            if (text.contains(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())))) return group;
    return std::nullopt;
}

bool LocationGroup::isAutoloca(std::optional<std::string_view> marker) {
    return normalised(marker) == QLatin1String(kAutolocaMarker.data(), kAutolocaMarker.size());
}

}  // namespace tovra
