#pragma once

#include <stdexcept>
#include <string>

namespace tovra {

// The store's file cannot be opened: its content is not a JSON object, or
// (StoreReadError) it cannot be read.
class StoreOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tovra
