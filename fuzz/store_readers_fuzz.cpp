// Any bytes as the store's file and as one stored text, through the bounded
// parser and every tolerant reader: they give a value or nothing, never
// throw, and what a reader writes back reads back the same.
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"
#include "tovra_vpn/data/datasources/local/readers/stored_value_readers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;
namespace readers = tovra::stored_value_readers;

void readEveryWay(const Json& stored) {
    (void)readers::textOf(stored);
    bool convert = false;
    if (const auto flag = readers::boolOf(stored, convert); convert) {
        bool again = true;
        if (readers::boolOf(Json(*flag), again) != flag || again) std::abort();
    }
    if (const auto list = readers::stringListOf(stored, convert); convert) {
        bool again = true;
        if (readers::stringListOf(Json(*list), again) != list || again) std::abort();
    }
    const auto text = readers::textOf(stored);
    if (const auto object = readers::jsonObjectOf(text)) {
        if (!object->is_object() || readers::jsonObjectOf(readers::compact(*object)) != object) std::abort();
    }
    if (const auto list = readers::jsonObjectListOf(text)) {
        if (readers::jsonObjectListOf(readers::compact(Json(*list))) != list) std::abort();
    }
}

int depth(const Json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depth(item));
    return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Json document = tovra::parseBoundedJson(text);
    if (!document.is_discarded()) {
        if (depth(document) > tovra::kMaxStoredJsonDepth) std::abort();
        // Whatever the library itself accepts within the depth, read the same way.
        const Json reference = Json::parse(text, nullptr, false);
        if (reference.is_discarded() || readers::compact(reference) != readers::compact(document)) std::abort();
        if (document.is_object())
            for (const auto& [key, value] : document.items()) readEveryWay(value);
        readEveryWay(document);
    }
    readEveryWay(Json(std::string(text)));
    return 0;
}
