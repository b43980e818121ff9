#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tovra {

// The traffic mask chosen for one subscription: automatic, a mask of the
// backend's list (by key), or a server name of the user's own (sni alone).
class UserTrafficMask {
public:
    UserTrafficMask() = default;
    UserTrafficMask(std::optional<std::int64_t> key, std::optional<std::string> sni, bool automatic)
        : _key(key), _sni(std::move(sni)), _auto(automatic) {}

    const std::optional<std::int64_t>& key() const { return _key; }
    // Trimmed; never empty when present.
    const std::optional<std::string>& sni() const { return _sni; }
    bool isAuto() const { return _auto; }

    // A selection answer; nothing unless it is an object with a boolean "auto".
    static std::optional<UserTrafficMask> tryParse(const nlohmann::ordered_json& body);

    // "UserTrafficMask(key: 3, sni: a.example, auto: false)"
    std::string toString() const;
    bool operator==(const UserTrafficMask&) const = default;

private:
    std::optional<std::int64_t> _key;
    std::optional<std::string> _sni;
    bool _auto = false;
};

}  // namespace tovra
