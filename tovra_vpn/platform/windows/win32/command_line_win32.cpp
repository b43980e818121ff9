/*
 * Splits the process's wide command line and converts each argument to UTF-8; when the split
 * fails, the list is empty, without even the program.
 */
#include "command_line.h"

#include "utf16_text.h"

#include <shellapi.h>

namespace tovra::win32 {

std::vector<std::string> commandLineArguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(toUtf8(wide[i], static_cast<int>(wcslen(wide[i]))));
    // CommandLineToArgvW allocates the pointers and strings as one block, so one LocalFree
    // releases everything.
    LocalFree(wide);
    return arguments;
}

}  // namespace tovra::win32
