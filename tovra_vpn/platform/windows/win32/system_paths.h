#pragma once

// Where the system keeps its programs and where the running executable is,
// as the operating system tells. Qt-free. On Windows the Win32 API; elsewhere
// the POSIX counterparts.

#include <optional>
#include <string>

namespace tovra::win32 {

// The system folder (UTF-8, e.g. C:\Windows\System32); nothing when the
// system cannot tell, and nothing on systems that have none.
std::optional<std::string> systemDirectory();

// The full path of the running executable (UTF-8) as the system reports it,
// links not resolved; nothing when the system cannot tell.
std::optional<std::string> executablePath();

}  // namespace tovra::win32
