/*
 * Returns strerror's text for a code, or "error <code>" when that text is null or empty.
 */
#include "system_error_text.h"

#include <cstring>

namespace tovra::system_support {

std::string systemErrorText(unsigned long code) {
    const char* text = std::strerror(static_cast<int>(code));
    return text && *text ? std::string(text) : "error " + std::to_string(code);
}

}  // namespace tovra::system_support
