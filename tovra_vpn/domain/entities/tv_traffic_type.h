#pragma once

#include <string>

namespace tovra {

// One traffic counter of the account.
struct TvTrafficType {
    double usedGib = 0;
    double limitGib = 0;  // 0 when the answer gives none
    std::string title;

    friend bool operator==(const TvTrafficType&, const TvTrafficType&) = default;
};

}  // namespace tovra
