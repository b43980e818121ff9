#include "entities/fragment_params.h"

#include "entities/json_read.h"
#include "entities/text_form.h"

namespace tovra {

FragmentParams FragmentParams::fromJson(const nlohmann::ordered_json& json) {
    const auto& o = json_read::object(json, "FragmentParams");
    Fields f;
    f.packets = json_read::optionalString(o, "FragmentParams", "packets");
    f.length = json_read::optionalString(o, "FragmentParams", "length");
    f.interval = json_read::optionalString(o, "FragmentParams", "interval");
    return FragmentParams(std::move(f));
}

nlohmann::ordered_json FragmentParams::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["packets"] = json_read::orNull(f_.packets);
    j["length"] = json_read::orNull(f_.length);
    j["interval"] = json_read::orNull(f_.interval);
    return j;
}

std::string FragmentParams::toString() const {
    return text_form::Builder("FragmentParams")
        .field("packets", f_.packets)
        .field("length", f_.length)
        .field("interval", f_.interval)
        .str();
}

std::size_t FragmentParams::hash() const { return hashing::fields("FragmentParams", f_.packets, f_.length, f_.interval); }

}  // namespace tovra
