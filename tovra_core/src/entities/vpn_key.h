#pragma once

#include "entities/date_time.h"
#include "entities/server_pings.h"
#include "entities/shared_list.h"
#include "entities/value_field.h"
#include "entities/vless_static.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// A key's servers: copies of a key share one list (see SharedList).
using VlessStaticList = SharedList<VlessStatic>;

// What the user adds: one or more servers, the manual location pin and the
// times of the key's life. Copying a key does not copy its servers.
class VpnKey {
public:
    struct Fields {
        std::string id{};
        std::string title{};
        std::optional<std::string> subscriptionLink{};
        VlessStaticList vlessStatics{};
        std::string overrideSni{};
        std::optional<VlessStatic> autoVlessStatic{};
        std::optional<VlessStatic> currentVlessStatic{};
        std::optional<DateTime> addedAt{};
        std::optional<DateTime> updatedAt{};
        std::optional<DateTime> reissuedAt{};
        std::optional<std::string> accountKeyType{};
        bool operator==(const Fields&) const = default;
    };

    VpnKey() = default;
    explicit VpnKey(Fields fields) : _f(std::move(fields)) {}

    TOVRA_VALUE_FIELD(std::string, id, Id)
    TOVRA_VALUE_FIELD(std::string, title, Title)
    TOVRA_VALUE_FIELD(std::optional<std::string>, subscriptionLink, SubscriptionLink)
    TOVRA_VALUE_FIELD(VlessStaticList, vlessStatics, VlessStatics)
    TOVRA_VALUE_FIELD(std::string, overrideSni, OverrideSni)
    TOVRA_VALUE_FIELD(std::optional<VlessStatic>, autoVlessStatic, AutoVlessStatic)
    TOVRA_VALUE_FIELD(std::optional<VlessStatic>, currentVlessStatic, CurrentVlessStatic)
    TOVRA_VALUE_FIELD(std::optional<DateTime>, addedAt, AddedAt)
    TOVRA_VALUE_FIELD(std::optional<DateTime>, updatedAt, UpdatedAt)
    TOVRA_VALUE_FIELD(std::optional<DateTime>, reissuedAt, ReissuedAt)
    TOVRA_VALUE_FIELD(std::optional<std::string>, accountKeyType, AccountKeyType)

    const Fields& fields() const noexcept { return _f; }
    // The servers of a key that is going away; copied only when another key
    // shares them.
    std::vector<VlessStatic> takeVlessStatics() && { return std::move(_f.vlessStatics).take(); }

    // The server to use when nothing is pinned: the automatic choice, else
    // the first server; nothing for a key without servers.
    std::optional<VlessStatic> bestLocation() const;
    // The live server with the lowest ping among those of the best priority
    // (1 and above, lower first) that has one; nothing when none has.
    std::optional<VlessStatic> autoPriorityTarget() const;
    // The same, by the pings measured for the servers where there is one
    // (the server given carries it).
    std::optional<VlessStatic> bestLocation(const ServerPings& pings) const;
    std::optional<VlessStatic> autoPriorityTarget(const ServerPings& pings) const;
    // The segment after the first "sub" segment of the subscription link's
    // path, when it is made of [A-Za-z0-9_-] only.
    std::optional<std::string> subscriptionToken() const;
    bool isSubscription() const;
    // Any server carries the grace mark.
    bool isGrace() const;
    // The key with new servers: pings carried over by tag, the pin matched
    // in the new list (or dropped), `updatedAt` replaced when given, and
    // `reissuedAt` cleared. The new list is shared as it is when no ping
    // carries over; the key's own list is kept when it holds the same servers.
    VpnKey withStatics(VlessStaticList statics, std::optional<DateTime> updatedAt = std::nullopt) const;

    // Throws JsonFormatError when the value breaks the JSON form.
    static VpnKey fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const VpnKey&) const = default;

private:
    Fields _f;
};

}  // namespace tovra

template <>
struct std::hash<tovra::VpnKey> {
    std::size_t operator()(const tovra::VpnKey& v) const { return v.hash(); }
};
