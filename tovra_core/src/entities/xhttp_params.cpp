#include "entities/xhttp_params.h"

#include "entities/json_read.h"
#include "entities/text_form.h"

namespace tovra {

XhttpParams XhttpParams::fromJson(const nlohmann::ordered_json& json) {
    const auto& o = json_read::object(json, "XhttpParams");
    Fields f;
    f.mode = json_read::optionalString(o, "XhttpParams", "mode");
    f.path = json_read::optionalString(o, "XhttpParams", "path");
    f.host = json_read::optionalString(o, "XhttpParams", "host");
    return XhttpParams(std::move(f));
}

nlohmann::ordered_json XhttpParams::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["mode"] = json_read::orNull(f_.mode);
    j["path"] = json_read::orNull(f_.path);
    j["host"] = json_read::orNull(f_.host);
    return j;
}

std::string XhttpParams::toString() const {
    return text_form::Builder("XhttpParams")
        .field("mode", f_.mode)
        .field("path", f_.path)
        .field("host", f_.host)
        .str();
}

std::size_t XhttpParams::hash() const { return hashing::fields("XhttpParams", f_.mode, f_.path, f_.host); }

}  // namespace tovra
