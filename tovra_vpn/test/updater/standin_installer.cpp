// Plays the installer: records how it was started in the file named by
// TOVRA_TEST_INSTALLER_MARK, and in that name followed by ".input" whether
// its standard input was at its end ("end") or open ("open"), then ends as
// TOVRA_TEST_INSTALLER_MODE says: "ok" (exit 0), "exit3" (exit 3), "stderr"
// (a line on stderr, exit 0). Its environment goes to that name followed by
// ".environment", one "NAME=value" a line.
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A look without waiting: a pipe whose writer stays open is not at its end.
bool inputAtEnd() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) return false;
    if (input.revents & (POLLNVAL | POLLERR)) return true;
    char byte = 0;
    return ::read(STDIN_FILENO, &byte, 1) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* mark = std::getenv("TOVRA_TEST_INSTALLER_MARK")) {
        if (std::FILE* out = std::fopen(mark, "w")) {
            for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
            std::fclose(out);
        }
        if (std::FILE* out = std::fopen((std::string(mark) + ".environment").c_str(), "w")) {
            for (char** entry = environ; entry && *entry; ++entry) std::fprintf(out, "%s\n", *entry);
            std::fclose(out);
        }
        if (std::FILE* out = std::fopen((std::string(mark) + ".input").c_str(), "w")) {
            std::fputs(inputAtEnd() ? "end" : "open", out);
            std::fclose(out);
        }
    }
    const char* mode = std::getenv("TOVRA_TEST_INSTALLER_MODE");
    if (mode && std::strcmp(mode, "exit3") == 0) return 3;
    if (mode && std::strcmp(mode, "stderr") == 0) std::fputs("boom\n", stderr);
    return 0;
}
