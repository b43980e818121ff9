// Stands in for the client when the link program starts it: appends each
// argument after the program, one per line in hexadecimal UTF-8, to
// client-started.txt beside itself.
#include "command_line.h"
#include "system_paths.h"

#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = tovra::win32::commandLineArguments(argc, argv);
    const auto self = tovra::win32::executablePath();
    if (!self) return 2;
    const std::string record = self->substr(0, self->find_last_of("\\/") + 1) + "client-started.txt";
    std::string text;
    char hex[3];
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        for (const unsigned char c : arguments[i]) {
            std::snprintf(hex, sizeof hex, "%02x", c);
            text += hex;
        }
        text += "\n";
    }
    text += "end\n";
    // Written whole under another name, then renamed: a reader never sees half.
    const std::string partial = record + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) return 3;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return MoveFileExA(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
