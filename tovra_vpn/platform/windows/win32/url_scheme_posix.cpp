// No registry here: the scheme is not registered, and the caller says so.
#include "url_scheme.h"

namespace tovra::win32 {

std::string urlSchemeCommand(const std::string& exePath) { return "\"" + exePath + "\" \"%1\""; }

bool hasUrlSchemeRegistry() { return false; }

std::optional<std::string> registerUrlScheme(const std::string&, const std::string&, const std::string&) {
    return std::nullopt;
}

}  // namespace tovra::win32
