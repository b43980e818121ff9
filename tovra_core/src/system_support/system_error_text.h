#pragma once

// The system's own text for an error code, as UTF-8.

#include <string>

namespace tovra::system_support {

// On Windows the message table's text for a Win32 or Winsock code
// (FormatMessageW, the user's language, converted to UTF-8 whatever the ANSI
// code page), without the line break it ends with; "error <code>" when the
// system has none. Elsewhere strerror's text.
std::string systemErrorText(unsigned long code);

// "<what>: <the system's text> (error <code>)", as failures are reported.
inline std::string systemFailure(const std::string& what, unsigned long code) {
    return what + ": " + systemErrorText(code) + " (error " + std::to_string(code) + ")";
}

}  // namespace tovra::system_support
