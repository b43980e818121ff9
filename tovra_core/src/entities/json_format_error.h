#pragma once

#include <stdexcept>
#include <string>

namespace tovra {

// A stored JSON value that breaks the rules of its form (a required member
// missing, a member of the wrong type, an unreadable time, a number out of
// range). The whole object holding it is unreadable.
class JsonFormatError : public std::runtime_error {
public:
    explicit JsonFormatError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tovra
