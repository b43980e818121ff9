#pragma once

#include <stdexcept>
#include <string>

namespace tovra {

// No mask list could be fetched and none is cached.
class TrafficMaskUnavailable : public std::runtime_error {
public:
    TrafficMaskUnavailable() : std::runtime_error("TrafficMaskUnavailable") {}
    std::string toString() const { return "TrafficMaskUnavailable"; }
};

}  // namespace tovra
