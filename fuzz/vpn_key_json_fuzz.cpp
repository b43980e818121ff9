// Any JSON text through VpnKey::fromJson: a key is read or JsonFormatError
// is thrown, nothing else; a key that reads writes back to an equal key.
#include "entities/json_format_error.h"
#include "entities/vpn_key.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Json = nlohmann::ordered_json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        const tovra::VpnKey key = tovra::VpnKey::fromJson(json);
        const tovra::VpnKey back = tovra::VpnKey::fromJson(Json::parse(key.toJson().dump()));
        if (back != key) std::abort();
        (void)key.toString();
        (void)key.bestLocation();
        (void)key.subscriptionToken();
        (void)key.withStatics(key.vlessStatics());
    } catch (const tovra::JsonFormatError&) {
    }
    return 0;
}
