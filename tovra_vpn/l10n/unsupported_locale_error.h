#pragma once

#include <stdexcept>
#include <string>

namespace tovra {

// Raised by lookupAppLocalizations for a language without a catalogue.
class UnsupportedLocaleError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace tovra
