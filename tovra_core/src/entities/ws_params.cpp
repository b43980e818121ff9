#include "entities/ws_params.h"

#include "entities/json_read.h"
#include "entities/text_form.h"

namespace tovra {

WsParams WsParams::fromJson(const nlohmann::ordered_json& json) {
    const auto& o = json_read::object(json, "WsParams");
    Fields f;
    f.path = json_read::optionalString(o, "WsParams", "path");
    f.host = json_read::optionalString(o, "WsParams", "host");
    return WsParams(std::move(f));
}

nlohmann::ordered_json WsParams::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = json_read::orNull(f_.path);
    j["host"] = json_read::orNull(f_.host);
    return j;
}

std::string WsParams::toString() const {
    return text_form::Builder("WsParams")
        .field("path", f_.path)
        .field("host", f_.host)
        .str();
}

std::size_t WsParams::hash() const { return hashing::fields("WsParams", f_.path, f_.host); }

}  // namespace tovra
