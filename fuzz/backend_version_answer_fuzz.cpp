// Any body through the version answer reader: every entry reads as a
// version or as nothing; a version that reads keeps only text addresses.
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"
#include "tovra_vpn/domain/entities/app_version.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto body = tovra::parseBoundedJson(text);
    if (body.is_discarded()) return 0;
    (void)tovra::AppVersion::fromJson(&body);
    if (!body.is_object()) return 0;
    for (const char* key : {"current_version", "new_version", "old_version"}) {
        const auto it = body.find(key);
        if (it == body.end()) continue;
        const auto version = tovra::AppVersion::fromJson(&*it);
        if (version && (!it->is_object() || version->downloadUrls.size() != it->at("download_urls").size()))
            std::abort();
    }
    return 0;
}
