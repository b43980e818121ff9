// No system variables here: the stand-ins get what a program needs to run on
// this machine, nothing else of the caller's.
#include "own_environment.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tovra::win32 {

namespace {

// Names must match whole and in case, prefixes only at the start: "PATH" and "TOVRA_X" pass,
// "PATHEXT" and "MY_TOVRA_X" do not.
bool passedOn(const std::string& name) {
    static const char* const kNames[] = {"PATH", "HOME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "LD_LIBRARY_PATH",
                                         "LD_PRELOAD"};
    static const char* const kPrefixes[] = {"ASAN_", "LSAN_", "UBSAN_", "TSAN_", "MSAN_", "TOVRA_"};
    for (const char* known : kNames)
        if (name == known) return true;
    for (const char* prefix : kPrefixes)
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

std::vector<std::string> ownEnvironment(const std::string& tempFolder, std::string&) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Entries without '=' or with nothing before it have no name to test and are left out.
        if (!equals || equals == *entry) continue;
        const std::string name(*entry, static_cast<std::size_t>(equals - *entry));
        if (passedOn(name)) environment.emplace_back(*entry);
    }
    // passedOn lets none of these three through, so appending them cannot make a duplicate.
    if (!tempFolder.empty())
        for (const char* name : {"TMPDIR", "TEMP", "TMP"}) environment.push_back(std::string(name) + "=" + tempFolder);
    return environment;
}

// unsetenv changes the environment that other threads may be reading through getenv, so this
// belongs before any thread is started.
std::vector<std::string> dropCodeLoadingVariables() {
    std::vector<std::string> dropped;
    for (const std::string& name : codeLoadingVariables()) {
        // A variable set to an empty value is still set: it is removed and reported too.
        if (!std::getenv(name.c_str())) continue;
        dropped.push_back(name);
        ::unsetenv(name.c_str());
    }
    return dropped;
}

}  // namespace tovra::win32
