#pragma once

#include <string>
#include <string_view>

namespace tovra {

// Text from outside the client (a backend's answer, a key's title) as a log
// entry may hold it: control characters, line and paragraph separators and
// bytes that are not UTF-8 are written as escapes (\n, \r, \t, \xNN, \uNNNN),
// so the text can neither end its line, forge another nor drive a terminal.
std::string outsideText(std::string_view text);

}  // namespace tovra
