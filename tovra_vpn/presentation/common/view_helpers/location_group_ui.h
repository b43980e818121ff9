#pragma once

#include "entities/vless_static.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// The label of a server group marker: the group's text, "no group" for a
// missing or blank marker, else the trimmed marker itself.
QString locationGroupName(const AppLocalizations& texts, std::optional<std::string_view> marker);
// The group's server icon (the basic one for an unknown marker); nothing
// for a missing or blank marker.
std::optional<std::string> locationGroupIcon(std::optional<std::string_view> marker);
// The group label over a server; nothing without a group and for the
// automatic group.
std::optional<QString> locationBlockLabel(const AppLocalizations& texts, const VlessStatic& server);
// "Optimal location" for the automatic group, else the server's shown title.
QString locationDisplayTitle(const AppLocalizations& texts, const VlessStatic& server);
// The automatic group and servers marked optimal show the map, not a flag.
bool locationHasNoCountryFlag(const VlessStatic& server);

}  // namespace tovra
