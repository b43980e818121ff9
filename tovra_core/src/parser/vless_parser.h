#pragma once

#include "entities/vless_static.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// Reads VLESS links and subscription bodies; never throws: an unreadable
// link gives nothing, a body without a readable link an empty list.
class VlessParser {
public:
    VlessParser() = delete;

    // One "vless://USERID@HOST:PORT?QUERY#TITLE" link.
    static std::optional<VlessStatic> parseUrl(std::string_view link);
    // Links one per line (LF, CR or CRLF), plain or as one Base64 text.
    static std::vector<VlessStatic> parseSubscription(std::string_view body);
    // Base64 (standard or URL-safe, padding optional, white space anywhere)
    // to strict UTF-8 text; nothing when it does not decode.
    static std::optional<std::string> tryBase64Decode(std::string_view text);
};

}  // namespace tovra
