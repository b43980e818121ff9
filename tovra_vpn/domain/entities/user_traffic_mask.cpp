/*
 * Reads the backend's selection answer into a UserTrafficMask and formats one as text. Only "auto"
 * is required; an unusable key or server name is left empty and does not reject the answer.
 */
#include "tovra_vpn/domain/entities/user_traffic_mask.h"

#include "tovra_vpn/domain/entities/traffic_mask_fields.h"
#include "entities/text_form.h"

namespace tovra {

std::optional<UserTrafficMask> UserTrafficMask::tryParse(const nlohmann::ordered_json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto automatic = body.find("auto");
    // The string "true" or the number 1 is refused too.
    if (automatic == body.end() || !automatic->is_boolean()) return std::nullopt;
    return UserTrafficMask(traffic_mask_fields::integer(body, "key"), traffic_mask_fields::text(body, "sni"),
                           automatic->get<bool>());
}

std::string UserTrafficMask::toString() const {
    return text_form::Builder("UserTrafficMask").field("key", _key).field("sni", _sni).field("auto", _auto).str();
}

}  // namespace tovra
