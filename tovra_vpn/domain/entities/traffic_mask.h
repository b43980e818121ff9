#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// One traffic mask the backend allows: the server name a subscription's
// servers may present in their TLS handshake. A mask without a server name
// has no key either and stands for the automatic choice.
class TrafficMask {
public:
    TrafficMask() = default;
    TrafficMask(std::optional<std::int64_t> key, std::optional<std::string> sni, std::optional<std::string> name,
                std::map<std::string, std::string> translations = {})
        : _key(key), _sni(std::move(sni)), _name(std::move(name)), _translations(std::move(translations)) {}

    const std::optional<std::int64_t>& key() const { return _key; }
    const std::optional<std::string>& sni() const { return _sni; }
    const std::optional<std::string>& name() const { return _name; }
    // Lower-case language code -> name.
    const std::map<std::string, std::string>& translations() const { return _translations; }

    // One item of the backend's list; nothing for an item that names a
    // server but has no usable key.
    static std::optional<TrafficMask> tryParse(const nlohmann::ordered_json& item);

    // The name to show in `lang`: its translation, the backend's name for
    // Russian, the English translation or a built-in title, the name in
    // Latin letters, a title from the server name, else "".
    std::string titleFor(std::string_view lang) const;
    // The first label of the server name that is not a common prefix or
    // domain ending, capitalised.
    static std::string titleFromSni(std::string_view sni);
    // Cyrillic letters written in Latin ones; a text without them unchanged.
    static std::string _toLatin(std::string_view text);

    // "TrafficMask(key: 4, sni: a.example, name: null)"
    std::string toString() const;
    // Independent of the order of the translations.
    std::size_t hash() const;
    bool operator==(const TrafficMask&) const = default;

private:
    std::optional<std::int64_t> _key;
    std::optional<std::string> _sni;
    std::optional<std::string> _name;
    std::map<std::string, std::string> _translations;
};

}  // namespace tovra
