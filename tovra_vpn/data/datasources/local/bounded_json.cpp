#include "data/datasources/local/bounded_json.h"

namespace tovra {

nlohmann::ordered_json parseBoundedJson(std::string_view text) {
    using Json = nlohmann::ordered_json;
    bool tooDeep = false;
    // The parser itself does not recurse, so it can see the whole depth.
    auto result = Json::parse(
        text.begin(), text.end(),
        [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxStoredJsonDepth) tooDeep = true;
            return !tooDeep;
        },
        false);
    if (tooDeep) return Json(Json::value_t::discarded);
    return result;
}

}  // namespace tovra
