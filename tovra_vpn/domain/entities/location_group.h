#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// The server groups that a server's group marker selects, in matching order.
class LocationGroup {
public:
    enum Value { ultra, whitelist, regular, russian, games, torrents };
    static constexpr int kCount = 6;
    static constexpr std::string_view kAutolocaMarker = "autoloca";

    constexpr LocationGroup(Value value) : _value(value) {}  // NOLINT: implicit like an enumeration

    constexpr Value value() const { return _value; }
    constexpr int index() const { return static_cast<int>(_value); }
    std::string_view name() const;
    // Lower-case marker words that select the group.
    const std::vector<std::string_view>& markers() const;
    // The catalogue key of the group's label ("locationGroupUltra").
    std::string_view labelKey() const;
    // "assets/server_icons/..."
    std::string_view iconAsset() const;
    // "LocationGroup.ultra"
    std::string toString() const;

    static const std::array<LocationGroup, kCount>& values();
    // The first group one of whose words the trimmed, lower-cased marker
    // contains; nothing for an empty marker and for "autoloca".
    static std::optional<LocationGroup> fromFlag(std::optional<std::string_view> marker);
    static bool isAutoloca(std::optional<std::string_view> marker);
    // Label key and icon of a server without a group / with an unknown marker.
    static constexpr std::string_view kNoGroupLabelKey = "locationGroupNone";

    friend constexpr bool operator==(LocationGroup a, LocationGroup b) { return a._value == b._value; }

private:
    Value _value;
};

}  // namespace tovra
