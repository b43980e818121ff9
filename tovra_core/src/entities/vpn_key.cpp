#include "entities/vpn_key.h"

#include "entities/json_read.h"
#include "entities/text_form.h"
#include "entities/uri_text.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace tovra {

std::optional<VlessStatic> VpnKey::bestLocation() const {
    if (f_.vlessStatics.empty()) return std::nullopt;
    if (auto target = autoPriorityTarget()) return target;
    return f_.vlessStatics.front();
}

std::optional<VlessStatic> VpnKey::autoPriorityTarget() const {
    // For every priority, the first server with the lowest usable ping.
    std::map<std::int64_t, const VlessStatic*> bestByPriority;
    bool anyEligible = false;
    for (const auto& server : f_.vlessStatics) {
        if (!server.autoPriority() || *server.autoPriority() < 1) continue;
        anyEligible = true;
        const auto& ping = server.ping();
        if (!ping || *ping >= VlessStatic::kDeadPing) continue;
        auto [it, inserted] = bestByPriority.try_emplace(*server.autoPriority(), &server);
        if (!inserted && *ping < *it->second->ping()) it->second = &server;
    }
    if (!anyEligible || bestByPriority.empty()) return std::nullopt;
    return *bestByPriority.begin()->second;
}

std::optional<std::string> VpnKey::subscriptionToken() const {
    if (!f_.subscriptionLink || f_.subscriptionLink->empty()) return std::nullopt;
    const auto segments = uri_text::pathSegments(*f_.subscriptionLink);
    if (!segments) return std::nullopt;
    const auto sub = std::find(segments->begin(), segments->end(), "sub");
    if (sub == segments->end() || sub + 1 == segments->end()) return std::nullopt;
    const std::string& token = *(sub + 1);
    const bool valid = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (!valid) return std::nullopt;
    return token;
}

bool VpnKey::isSubscription() const { return f_.subscriptionLink && !f_.subscriptionLink->empty(); }

bool VpnKey::isGrace() const {
    return std::any_of(f_.vlessStatics.begin(), f_.vlessStatics.end(),
                       [](const VlessStatic& s) { return s.isGrace(); });
}

VpnKey VpnKey::withStatics(std::vector<VlessStatic> statics, std::optional<DateTime> updatedAt) const {
    std::unordered_map<std::string, std::int64_t> pingByTag;
    for (const auto& old : f_.vlessStatics) {
        if (old.ping()) pingByTag[old.tag()] = *old.ping();
    }
    for (auto& server : statics) {
        const auto it = pingByTag.find(server.tag());
        if (it != pingByTag.end()) server = server.withPing(it->second);
    }
    VpnKey key = *this;
    key.f_.currentVlessStatic = VlessStatic::matchIn(statics, f_.currentVlessStatic);
    key.f_.vlessStatics = std::move(statics);
    if (updatedAt) key.f_.updatedAt = updatedAt;
    key.f_.reissuedAt = std::nullopt;
    return key;
}

VpnKey VpnKey::fromJson(const nlohmann::ordered_json& json) {
    using namespace json_read;
    static constexpr const char* kType = "VpnKey";
    const auto& o = object(json, kType);
    Fields f;
    f.id = requiredString(o, kType, "id");
    f.title = requiredString(o, kType, "title");
    f.subscriptionLink = optionalString(o, kType, "subscriptionLink");
    if (const Json* list = member(o, "vlessStatics")) {
        if (!list->is_array()) throw JsonFormatError("VpnKey.vlessStatics: not an array");
        f.vlessStatics.reserve(list->size());
        for (const auto& item : *list) f.vlessStatics.push_back(VlessStatic::fromJson(item));
    }
    f.overrideSni = stringOr(o, kType, "overrideSni", "");
    f.autoVlessStatic = optionalObject<VlessStatic>(o, kType, "autoVlessStatic");
    f.currentVlessStatic = optionalObject<VlessStatic>(o, kType, "currentVlessStatic");
    f.addedAt = optionalTime(o, kType, "addedAt");
    f.updatedAt = optionalTime(o, kType, "updatedAt");
    f.reissuedAt = optionalTime(o, kType, "reissuedAt");
    f.accountKeyType = optionalString(o, kType, "accountKeyType");
    return VpnKey(std::move(f));
}

nlohmann::ordered_json VpnKey::toJson() const {
    using namespace json_read;
    Json statics = Json::array();
    auto& list = statics.get_ref<Json::array_t&>();
    list.reserve(f_.vlessStatics.size());
    for (const auto& s : f_.vlessStatics) list.push_back(s.toJson());
    return ObjectWriter(11)
        .add("id", f_.id)
        .add("title", f_.title)
        .add("subscriptionLink", orNull(f_.subscriptionLink))
        .add("vlessStatics", std::move(statics))
        .add("overrideSni", f_.overrideSni)
        .add("autoVlessStatic", objectOrNull(f_.autoVlessStatic))
        .add("currentVlessStatic", objectOrNull(f_.currentVlessStatic))
        .add("addedAt", timeOrNull(f_.addedAt))
        .add("updatedAt", timeOrNull(f_.updatedAt))
        .add("reissuedAt", timeOrNull(f_.reissuedAt))
        .add("accountKeyType", orNull(f_.accountKeyType))
        .take();
}

std::string VpnKey::toString() const {
    return text_form::Builder("VpnKey")
        .field("id", f_.id)
        .field("title", f_.title)
        .field("subscriptionLink", f_.subscriptionLink)
        .field("vlessStatics", f_.vlessStatics)
        .field("overrideSni", f_.overrideSni)
        .field("autoVlessStatic", f_.autoVlessStatic)
        .field("currentVlessStatic", f_.currentVlessStatic)
        .field("addedAt", f_.addedAt)
        .field("updatedAt", f_.updatedAt)
        .field("reissuedAt", f_.reissuedAt)
        .field("accountKeyType", f_.accountKeyType)
        .str();
}

std::size_t VpnKey::hash() const {
    return hashing::fields("VpnKey", f_.id, f_.title, f_.subscriptionLink, f_.vlessStatics, f_.overrideSni,
                           f_.autoVlessStatic, f_.currentVlessStatic, f_.addedAt, f_.updatedAt, f_.reissuedAt,
                           f_.accountKeyType);
}

}  // namespace tovra
