#pragma once

#include <exception>
#include <string>

namespace tovra {

// The text of a caught exception, for the log and for the detail a message
// to the user may carry: what() of a std::exception (a VpnException's is its
// text form with the code), "unknown error" for anything else, "" for none.
std::string errorText(const std::exception_ptr& error);

}  // namespace tovra
