#pragma once

#include <string>

namespace tovra {

// One key of the signed-in account.
struct TvKey {
    std::string type;   // the account key type; "" when the answer has none
    std::string link;   // a subscription link or a VLESS link; never empty
    std::string title;  // the name in the requested language, else the type

    friend bool operator==(const TvKey&, const TvKey&) = default;
};

}  // namespace tovra
