#pragma once

#include <QString>

#include <functional>
#include <string_view>

namespace tovra {

// Console lines of the account key request, "[TvKeys] " and the text, in
// pieces of at most 800 UTF-16 units ("[TvKeys] [k/n] " when cut). They go
// to standard output, not to the application log.
void printTvKeysConsole(std::string_view text);

// Replaces standard output for these lines (tests); empty restores it.
void setTvKeysConsoleSink(std::function<void(const QString& line)> sink);

}  // namespace tovra
