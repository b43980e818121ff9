#pragma once

#include <stdexcept>
#include <string>

namespace tovra {

// The store's file exists but cannot be read or is not valid JSON.
class StoreOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tovra
