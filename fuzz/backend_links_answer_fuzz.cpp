// Any body through the service links reader: either the document is taken
// (only text members change fields) or it is refused as a whole.
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"
#include "tovra_vpn/domain/entities/app_links.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto body = tovra::parseBoundedJson(text);
    if (body.is_discarded()) return 0;
    const tovra::AppLinks base = tovra::AppLinks::builtIn();
    try {
        const tovra::AppLinks next = base.copyWithMap(body);
        const auto email = body.find("email");
        if (email == body.end() || email->is_null()) {
            if (next.email != base.email) std::abort();
        } else if (next.email != email->get<std::string>()) {
            std::abort();
        }
        // Applying the same document again changes nothing more.
        if (!(next.copyWithMap(body) == next)) std::abort();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
