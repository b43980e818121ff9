#pragma once

#include <string>

namespace tovra {

// One account key as the sign-in step sees it.
struct TvKeyEntry {
    std::string link;
    std::string title;
    std::string type;  // "" when the backend gave none

    friend bool operator==(const TvKeyEntry&, const TvKeyEntry&) = default;
};

}  // namespace tovra
