/*
 * Recognises countries in server titles and derives their identifiers, flag paths and shown
 * titles. A VlessLocation is only an index into kDisplayNames, and names() and values() are built
 * once in the same order, so one index fits all three. fromTitle searches that table from the
 * front, and shownTitle builds its text on the result.
 */
#include "tovra_vpn/domain/entities/vless_location.h"

#include <QString>

#include <array>

namespace tovra {

namespace {

// The order decides both the index and which country wins when a title names two: "Turkey -
// Russia" gives Russia. Keep the number of entries equal to kCount; with fewer, the rest would be
// empty names, which every title contains.
constexpr std::array<std::string_view, VlessLocation::kCount> kDisplayNames = {
    "Russia",     "Turkey",      "USA",          "Netherlands",  "Austria",        "France",
    "Germany",    "Armenia",     "Finland",      "Sweden",       "India",          "Poland",
    "Ukraine",    "Japan",       "Switzerland",  "Estonia",      "Italy",          "Kazakhstan",
    "Latvia",     "Argentina",   "Norway",       "Spain",        "Brazil",         "Israel",
    "Singapore",  "United Kingdom", "Canada",    "Hong Kong",    "Bulgaria",       "Albania",
    "Belgium",    "Lithuania",   "Afghanistan",  "Algeria",      "Andorra",        "Angola",
    "Australia",  "Azerbaijan",  "Bangladesh",   "Belarus",      "Denmark",        "Georgia",
    "Greece",     "Kyrgyzstan",  "Mexico",       "Moldova",      "Romania",        "Serbia",
    "Croatia",    "South Korea", "Thailand",     "UAE",          "Slovakia",       "Slovenia",
    "Luxembourg", "Portugal",    "Ireland",      "South Africa", "Belize",         "Chile",
    "China",      "Colombia",    "Cyprus",       "Czech",        "Ecuador",        "Hungary",
    "Iceland",    "Indonesia",   "Liechtenstein", "Malaysia",    "Malta",          "Monaco",
    "Montenegro", "New Zealand", "Pakistan",     "Panama",       "Peru",           "Philippines",
    "Qatar",      "San Marino",  "Tajikistan",   "Uzbekistan",   "Vietnam",        "Bosnia and Herzegovina",
    "Egypt",      "Nigeria",
};

// True for a word without any of a to z, so it tells "USA" and "UAE" from ordinary words.
bool isAllCaps(std::string_view word) {
    for (char c : word)
        if (c >= 'a' && c <= 'z') return false;
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Joins the words, lowering the start of the first and raising the start of the others: "Bosnia
// and Herzegovina" becomes "bosniaAndHerzegovina".
std::string lowerCamelCase(std::string_view displayName) {
    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (start < displayName.size()) {
        std::size_t end = displayName.find(' ', start);
        if (end == std::string_view::npos) end = displayName.size();
        std::string_view word = displayName.substr(start, end - start);
        // Steps over the space; after the last word this lies past the end and stops the loop.
        start = end + 1;
        if (word.empty()) continue;
        std::string part(word);
        if (first) {
            // An abbreviation is lowered as a whole, otherwise "USA" would become "uSA".
            if (isAllCaps(word)) {
                for (char& c : part) c = lower(c);
            } else {
                part[0] = lower(part[0]);
            }
            first = false;
        } else {
            part[0] = upper(part[0]);
        }
        out += part;
    }
    return out;
}

// Lives until the program ends, which lets name() return a reference.
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (auto displayName : kDisplayNames) out.push_back(lowerCamelCase(displayName));
        return out;
    }();
    return all;
}

}  // namespace

const std::string& VlessLocation::name() const { return names()[static_cast<std::size_t>(_index)]; }

std::string_view VlessLocation::displayName() const { return kDisplayNames[static_cast<std::size_t>(_index)]; }

// Only spaces are removed and the case is kept, so this gives "BosniaandHerzegovina", unlike
// name(). The result has to match the asset files exactly.
std::string VlessLocation::fileName() const {
    if (displayName() == "Malta") return "MaltaFix";
    std::string out;
    for (char c : displayName())
        if (c != ' ') out += c;
    return out;
}

std::string VlessLocation::squareFlagAsset() const { return "assets/flags/" + fileName() + ".webp"; }

std::string VlessLocation::circleFlagAsset() const { return "assets/flags_circle/" + fileName() + ".webp"; }

std::string VlessLocation::toString() const { return "VlessLocation." + name(); }

// Position i holds the location with index i, so going through the list follows the matching
// order.
const std::vector<VlessLocation>& VlessLocation::values() {
    static const std::vector<VlessLocation> all = [] {
        std::vector<VlessLocation> out;
        for (int i = 0; i < kCount; ++i) out.push_back(VlessLocation(i));
        return out;
    }();
    return all;
}

// Matches anywhere in the title, even inside a longer word: "Indianapolis" gives India. Both sides
// are lowered as Unicode text.
std::optional<VlessLocation> VlessLocation::fromTitle(std::string_view title) {
    const QString lowered = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())).toLower();
    for (const VlessLocation& location : values()) {
        const auto name = location.displayName();
        const QString needle = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower();
        if (lowered.contains(needle)) return location;
    }
    return std::nullopt;
}

// The digits may stand before the country: "de-12 Germany #3" becomes "Germany 12". Other parts of
// the title are dropped, and without digits only the country name is left.
std::string VlessLocation::shownTitle(std::string_view title) {
    const auto location = fromTitle(title);
    if (!location) return std::string(title);
    std::string shown(location->displayName());
    const auto begin = title.find_first_of("0123456789");
    if (begin != std::string_view::npos) {
        auto end = title.find_first_not_of("0123456789", begin);
        // The run of digits reaches the end of the title, as in "Germany 3".
        if (end == std::string_view::npos) end = title.size();
        shown += " " + std::string(title.substr(begin, end - begin));
    }
    return shown;
}

}  // namespace tovra
