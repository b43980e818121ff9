#pragma once

#include <optional>
#include <string>

namespace tovra {

// A one-time bot link and the handle to poll it with.
struct TgLinkRequest {
    std::string botLink;
    std::string startParam;
    friend bool operator==(const TgLinkRequest&, const TgLinkRequest&) = default;
};

}  // namespace tovra
