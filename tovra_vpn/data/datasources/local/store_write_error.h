#pragma once

#include <stdexcept>
#include <string>

namespace tovra {

// A change did not reach the store's file (disk full, a folder that cannot
// be written, a failed replace of the file): the change is undone, and the
// store holds what the file holds.
class StoreWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tovra
