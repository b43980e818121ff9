// Any body through VlessParser::parseSubscription: no crash, and every
// server it gives is one that its own link reads as.
#include "parser/vless_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& server : tovra::VlessParser::parseSubscription(text)) {
        if (tovra::VlessParser::parseUrl(server.staticLink()) != server) std::abort();
    }
    if (const auto decoded = tovra::VlessParser::tryBase64Decode(text)) {
        if (decoded->size() > size) std::abort();
    }
    return 0;
}
