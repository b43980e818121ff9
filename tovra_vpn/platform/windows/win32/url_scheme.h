#pragma once

// The client's URL scheme in the current user's registry. Qt-free: the
// client and the Windows suite use it alike.

#include <optional>
#include <string>

namespace tovra::win32 {

// The command the scheme starts: the executable in double quotes, a blank
// and the link ("%1") in double quotes, so a link is always one argument.
std::string urlSchemeCommand(const std::string& exePath);

// Whether this system has a registry to write to; where it has none,
// registerUrlScheme writes nothing and answers so.
bool hasUrlSchemeRegistry();

// Writes HKCU\Software\Classes\<scheme>: the default value "URL:<name>",
// "URL Protocol" empty, and shell\open\command = urlSchemeCommand(exePath),
// all plain strings; every key opened is closed again, also after a failure.
// Gives the failure, or nothing when everything was written.
std::optional<std::string> registerUrlScheme(const std::string& scheme, const std::string& name,
                                             const std::string& exePath);

}  // namespace tovra::win32
