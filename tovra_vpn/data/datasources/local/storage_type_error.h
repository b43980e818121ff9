#pragma once

#include <stdexcept>
#include <string>

namespace tovra {

// A typed read met a value of another type (getInt on a text).
class StorageTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tovra
