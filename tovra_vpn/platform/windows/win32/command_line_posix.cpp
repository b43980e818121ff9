/*
 * Copies argv into strings, stopping at argc, a null argv or a null entry.
 */
#include "command_line.h"

namespace tovra::win32 {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace tovra::win32
