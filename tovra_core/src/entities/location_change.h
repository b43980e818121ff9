#pragma once

#include <string>
#include <string_view>

namespace tovra {

// The answer of a location change request.
enum class LocationChange {
    superseded,
    needsReconnect,
    applied,
    // Not carried out: the server cannot carry traffic, or its pin could not
    // be stored. The state's errorCode says so; nothing else changed.
    refused,
};

// The value's name, e.g. "superseded".
constexpr std::string_view enumName(LocationChange value) {
    switch (value) {
    case LocationChange::superseded: return "superseded";
    case LocationChange::needsReconnect: return "needsReconnect";
    case LocationChange::applied: return "applied";
    case LocationChange::refused: return "refused";
    }
    return "unknown";
}

// The text form (call it qualified, tovra::toString, from classes that have
// a toString member), e.g. "LocationChange.superseded".
inline std::string toString(LocationChange value) {
    return std::string("LocationChange.") + std::string(enumName(value));
}

}  // namespace tovra
