/*
 * Answers questions about a key's server list and makes the refreshed key when a new list arrives.
 * A location is picked by `bestLocation`, which asks `autoPriorityTarget` first; the overloads
 * without an argument pass a default-built `ServerPings`. `withStatics` carries old pings over by
 * tag, keeps the old list if nothing differs and finds the current server again among the new
 * ones. The JSON form, text and hash all follow one field table.
 */
#include "entities/vpn_key.h"

#include "entities/priority_target.h"
#include "entities/uri_text.h"
#include "entities/value_fields_json.h"

#include <algorithm>
#include <unordered_map>

namespace tovra {

namespace {

using F = VpnKey::Fields;
using value_fields::field;
using value_fields::required;

// Only `id` and `title` are required; a key whose JSON lacks `vlessStatics` reads as one with an
// empty list.
constexpr auto kFields = value_fields::table<F>(
    "VpnKey",
    required("id", &F::id),
    required("title", &F::title),
    field("subscriptionLink", &F::subscriptionLink),
    field("vlessStatics", &F::vlessStatics),
    field("overrideSni", &F::overrideSni),
    field("autoVlessStatic", &F::autoVlessStatic),
    field("currentVlessStatic", &F::currentVlessStatic),
    field("addedAt", &F::addedAt),
    field("updatedAt", &F::updatedAt),
    field("reissuedAt", &F::reissuedAt),
    field("accountKeyType", &F::accountKeyType));

}  // namespace

std::optional<VlessStatic> VpnKey::bestLocation() const { return bestLocation(ServerPings()); }

std::optional<VlessStatic> VpnKey::autoPriorityTarget() const { return autoPriorityTarget(ServerPings()); }

std::optional<VlessStatic> VpnKey::bestLocation(const ServerPings& pings) const {
    // Also guards `front()` below, which is reached when the list has servers but no priority
    // target.
    if (_f.vlessStatics.empty()) return std::nullopt;
    if (auto target = autoPriorityTarget(pings)) return target;
    return pings.appliedTo(_f.vlessStatics.front());
}

std::optional<VlessStatic> VpnKey::autoPriorityTarget(const ServerPings& pings) const {
    const std::vector<VlessStatic>& servers = _f.vlessStatics;
    // Both callables take an index into `servers`: the first asks `pings` for that server's ping,
    // the second admits every server.
    const VlessStatic* target = priorityTarget(
        servers, [&](std::size_t i) { return pings.pingOf(servers[i]); }, [](std::size_t) { return true; });
    if (!target) return std::nullopt;
    return pings.appliedTo(*target);
}

// Takes the path segment after the first `sub`: segments `sub`, `aB_9-x` give `aB_9-x`, while
// `sub` at the end, or followed by `a.b`, gives nothing.
std::optional<std::string> VpnKey::subscriptionToken() const {
    if (!_f.subscriptionLink || _f.subscriptionLink->empty()) return std::nullopt;
    const auto segments = uri_text::pathSegments(*_f.subscriptionLink);
    if (!segments) return std::nullopt;
    const auto sub = std::find(segments->begin(), segments->end(), "sub");
    if (sub == segments->end() || sub + 1 == segments->end()) return std::nullopt;
    const std::string& token = *(sub + 1);
    // `all_of` is true for an empty range, so an empty token is ruled out separately.
    const bool valid = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!valid) return std::nullopt;
    return token;
}

// True does not promise a token: the link may still lack a valid one.
bool VpnKey::isSubscription() const { return _f.subscriptionLink && !_f.subscriptionLink->empty(); }

// One grace server is enough to mark the whole key; an empty list gives false.
bool VpnKey::isGrace() const {
    return std::any_of(_f.vlessStatics.begin(), _f.vlessStatics.end(),
                       [](const VlessStatic& s) { return s.isGrace(); });
}

VpnKey VpnKey::withStatics(VlessStaticList statics, std::optional<DateTime> updatedAt) const {
    // Keyed by tag, so a server keeps its ping when only its title or link text changed. If two
    // old servers share a tag, the later one's ping is used.
    std::unordered_map<std::string, std::int64_t> pingByTag;
    for (const auto& old : _f.vlessStatics) {
        if (old.ping()) pingByTag[old.tag()] = *old.ping();
    }
    // Without old pings no tag of the new servers is needed.
    if (!pingByTag.empty()) {
        std::vector<VlessStatic> carried;
        for (std::size_t i = 0; i < statics.size(); ++i) {
            const VlessStatic& server = statics[i];
            const auto it = pingByTag.find(server.tag());
            if (it == pingByTag.end()) continue;
            // The old ping replaces whatever the new server came with: old 40 and new nothing
            // gives 40, while a new server already at 40 compares equal and is skipped.
            VlessStatic updated = server.withPing(it->second);
            if (updated == server) continue;
            // Copied once, at the first server whose ping changes.
            if (carried.empty()) carried.assign(statics.begin(), statics.end());
            carried[i] = std::move(updated);
        }
        // Replaced only after the loop, since `server` refers into `statics`; `carried` is filled
        // only if some ping changed.
        if (!carried.empty()) statics = std::move(carried);
    }
    // The same servers as before keep the list they were in, so that what
    // was made for it (tags, rows, stored pings) still holds and a refresh
    // that changed nothing holds no second copy.
    if (statics.shared() != _f.vlessStatics.shared() && statics == _f.vlessStatics) statics = _f.vlessStatics;
    // Every field but the old servers: a long list is not copied only to be dropped.
    static_assert(value_fields::memberCount<Fields>() == 11, "a new field of the key is carried over here too");
    // The current server is looked up in the new list and becomes nothing when it is gone. This
    // has to happen before `statics` is moved into the key below, while `autoVlessStatic` is
    // carried over as it is.
    VpnKey key(Fields{.id = _f.id,
                      .title = _f.title,
                      .subscriptionLink = _f.subscriptionLink,
                      .vlessStatics = {},
                      .overrideSni = _f.overrideSni,
                      .autoVlessStatic = _f.autoVlessStatic,
                      .currentVlessStatic = VlessStatic::matchIn(statics, _f.currentVlessStatic),
                      .addedAt = _f.addedAt,
                      .updatedAt = _f.updatedAt,
                      .reissuedAt = _f.reissuedAt,
                      .accountKeyType = _f.accountKeyType});
    key._f.vlessStatics = std::move(statics);
    // Without a new time the old one, copied above, stays.
    if (updatedAt) key._f.updatedAt = updatedAt;
    // Cleared even when the servers turn out to be the same as before.
    key._f.reissuedAt = std::nullopt;
    return key;
}

VpnKey VpnKey::fromJson(const nlohmann::ordered_json& json) { return VpnKey(value_fields::fromJson(kFields, json)); }

nlohmann::ordered_json VpnKey::toJson() const { return value_fields::toJson(kFields, _f); }
std::string VpnKey::toString() const { return value_fields::textForm(kFields, _f); }
std::size_t VpnKey::hash() const { return value_fields::hash(kFields, _f); }

}  // namespace tovra
