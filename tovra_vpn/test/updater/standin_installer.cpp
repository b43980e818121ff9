// Plays the installer: records how it was started in the file named by
// TOVRA_TEST_INSTALLER_MARK, then ends as TOVRA_TEST_INSTALLER_MODE says:
// "ok" (exit 0), "exit3" (exit 3), "stderr" (a line on stderr, exit 0).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (const char* mark = std::getenv("TOVRA_TEST_INSTALLER_MARK")) {
        if (std::FILE* out = std::fopen(mark, "w")) {
            for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
            std::fclose(out);
        }
    }
    const char* mode = std::getenv("TOVRA_TEST_INSTALLER_MODE");
    if (mode && std::strcmp(mode, "exit3") == 0) return 3;
    if (mode && std::strcmp(mode, "stderr") == 0) std::fputs("boom\n", stderr);
    return 0;
}
