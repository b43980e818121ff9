#pragma once

// The debugger's output channel. Qt-free. On Windows OutputDebugStringW;
// elsewhere there is no such channel and the call does nothing.

#include <string>

namespace tovra::win32 {

// Hands `text` (UTF-8; invalid sequences become U+FFFD) to an attached
// debugger. Never throws.
void writeDebugOutput(const std::string& text) noexcept;

}  // namespace tovra::win32
