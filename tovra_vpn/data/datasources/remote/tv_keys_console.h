#pragma once

#include <QString>

#include <functional>
#include <string_view>

namespace tovra {

// Where the console lines of the account key request go, one call a line.
using TvKeysConsoleSink = std::function<void(const QString& line)>;

// Standard output, a line and its end at a time: not the application log.
void writeTvKeysLineToStandardOutput(const QString& line);

// Console lines of the account key request, "[TvKeys] " and the text, in
// pieces of at most 800 UTF-16 units ("[TvKeys] [k/n] " when cut); an empty
// sink is standard output.
void printTvKeysConsole(std::string_view text,
                        const TvKeysConsoleSink& sink = TvKeysConsoleSink(writeTvKeysLineToStandardOutput));

}  // namespace tovra
