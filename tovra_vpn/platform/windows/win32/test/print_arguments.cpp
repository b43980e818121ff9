// Writes each argument after the program, as the client reads its command
// line, one per line in hexadecimal UTF-8 (nothing of the console's code
// page can change it on the way).
#include "command_line.h"

#include <cstdio>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = tovra::win32::commandLineArguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        for (const unsigned char c : arguments[i])
            std::printf("%02x", c);
        std::printf("\n");
    }
    return 0;
}
