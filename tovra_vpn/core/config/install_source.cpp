/*
 * Maps install sources to their names and back through one table, so both directions stay in step.
 */
#include "tovra_vpn/core/config/install_source.h"

#include <array>
#include <utility>

namespace tovra {

namespace {
// The size is written out, so a new row must raise it too. An enum value without a row prints as
// "sideload".
constexpr std::array<std::pair<InstallSource, std::string_view>, 7> kNames = {{
    {InstallSource::googlePlay, "googlePlay"},
    {InstallSource::huaweiGallery, "huaweiGallery"},
    {InstallSource::samsungStore, "samsungStore"},
    {InstallSource::xiaomiStore, "xiaomiStore"},
    {InstallSource::amazonStore, "amazonStore"},
    {InstallSource::rustore, "rustore"},
    {InstallSource::sideload, "sideload"},
}};
}  // namespace

std::string_view enumName(InstallSource source) {
    for (const auto& [value, name] : kNames)
        if (value == source) return name;
    return "sideload";
}

std::string toString(InstallSource source) {
    return "InstallSource." + std::string(enumName(source));
}

std::optional<InstallSource> installSourceFromName(std::string_view name) {
    for (const auto& [value, valueName] : kNames)
        if (valueName == name) return value;
    // An unknown name gives nothing rather than sideload, which leaves the fallback to the caller.
    return std::nullopt;
}

}  // namespace tovra
