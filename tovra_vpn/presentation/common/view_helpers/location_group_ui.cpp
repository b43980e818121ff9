/*
 * Turns a server's group marker into what the screen shows: a label, an icon, a title and whether
 * a flag fits. A marker passes through the same steps: missing or blank is handled first, then
 * LocationGroup::fromFlag() looks for a known group, and what it doesn't know falls back to the
 * marker's text or the basic icon. The automatic group is tested separately, through isAutoloca().
 */
#include "tovra_vpn/presentation/common/view_helpers/location_group_ui.h"

#include "tovra_vpn/domain/entities/location_group.h"
#include "tovra_vpn/presentation/common/view_helpers/vless_static_ui.h"

namespace tovra {

namespace {

// A missing marker gives an empty string, just as a blank one does, so callers need a single
// isEmpty() test.
QString trimmed(std::optional<std::string_view> marker) {
    if (!marker) return {};
    // A string_view need not end in a null character, so its size is passed along.
    return QString::fromUtf8(marker->data(), static_cast<qsizetype>(marker->size())).trimmed();
}

// The result is a view and owns no text: use it only while the server's group string lives.
std::optional<std::string_view> groupMarker(const VlessStatic& server) {
    if (!server.group()) return std::nullopt;
    return std::string_view(*server.group());
}

QString groupText(const AppLocalizations& texts, LocationGroup group) {
    // There is no default case, so compilers can warn when a new group lacks a text; the return
    // below serves values outside the cases.
    switch (group.value()) {
        case LocationGroup::ultra: return texts.locationGroupUltra();
        case LocationGroup::whitelist: return texts.locationGroupWhitelist();
        case LocationGroup::regular: return texts.locationGroupRegular();
        case LocationGroup::russian: return texts.locationGroupRussian();
        case LocationGroup::games: return texts.locationGroupRoblox();
        case LocationGroup::torrents: return texts.locationGroupTorrents();
    }
    return texts.locationGroupNone();
}

constexpr const char* kBasicServerIcon = "assets/server_icons/serverBasic.png";

}  // namespace

QString locationGroupName(const AppLocalizations& texts, std::optional<std::string_view> marker) {
    const QString text = trimmed(marker);
    if (text.isEmpty()) return texts.locationGroupNone();
    // The lookup gets the marker as it came; the trimmed text serves only the blank test and the
    // fallback label.
    if (const auto group = LocationGroup::fromFlag(marker)) return groupText(texts, *group);
    return text;
}

std::optional<std::string> locationGroupIcon(std::optional<std::string_view> marker) {
    if (trimmed(marker).isEmpty()) return std::nullopt;
    if (const auto group = LocationGroup::fromFlag(marker)) return std::string(group->iconAsset());
    return kBasicServerIcon;
}

std::optional<QString> locationBlockLabel(const AppLocalizations& texts, const VlessStatic& server) {
    const auto marker = groupMarker(server);
    if (trimmed(marker).isEmpty() || LocationGroup::isAutoloca(marker)) return std::nullopt;
    return locationGroupName(texts, marker);
}

QString locationDisplayTitle(const AppLocalizations& texts, const VlessStatic& server) {
    if (LocationGroup::isAutoloca(groupMarker(server))) return texts.optimalLocationTitle();
    return QString::fromStdString(VlessStaticUi::displayTitle(server));
}

bool locationHasNoCountryFlag(const VlessStatic& server) {
    return LocationGroup::isAutoloca(groupMarker(server)) || server.isOptimal();
}

}  // namespace tovra
