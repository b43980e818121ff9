#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// The 86 countries recognised in server titles, in matching order.
class VlessLocation {
public:
    static constexpr int kCount = 86;

    int index() const { return _index; }
    // Lower camel case of the display name: "usa", "unitedKingdom".
    const std::string& name() const;
    // English country name: "United Kingdom".
    std::string_view displayName() const;
    // "assets/flags/<file>.webp"; file is the name without spaces ("MaltaFix" for Malta).
    std::string squareFlagAsset() const;
    // "assets/flags_circle/<file>.webp"
    std::string circleFlagAsset() const;
    // "VlessLocation.usa"
    std::string toString() const;

    static const std::vector<VlessLocation>& values();
    // The first country whose display name the title contains, ignoring case.
    static std::optional<VlessLocation> fromTitle(std::string_view title);
    // The display name and the title's first run of digits ("Germany 3"),
    // or the title itself when no country matches.
    static std::string shownTitle(std::string_view title);

    friend bool operator==(VlessLocation a, VlessLocation b) { return a._index == b._index; }

private:
    explicit VlessLocation(int index) : _index(index) {}
    std::string fileName() const;

    int _index;
};

}  // namespace tovra
