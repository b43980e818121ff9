#pragma once

#include <string>
#include <string_view>

namespace tovra {

enum class TvTrafficErrorKind {
    needsAuth,  // no token stored, or the backend refused it
    network,    // the request failed in transport
    generic,    // any other answer
};

// "TvTrafficErrorKind.needsAuth"
std::string toString(TvTrafficErrorKind kind);

}  // namespace tovra
