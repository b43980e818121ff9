#pragma once

#include <string>

namespace tovra {

// Binding of the native support library (WinPaths::nativeLibrary()). The
// library is loaded on first use and kept; each export is looked up on its
// first use. A missing library or export fails that call with
// std::runtime_error, and the next call tries again. Calls are synchronous.
class TovraDll {
public:
    // For each core (sing-box, then Xray): while the rule check answers exactly
    // "true", delete the rule (at most 10 times), then add a rule for the
    // given executable. A null or non-UTF-8 check answer stops at once.
    static void ensureFirewallRules(const std::string& singBoxPath, const std::string& xrayPath);

    // Puts the process into the client's job object. Throws std::runtime_error
    // "AssignToJobObject failed: " + answer when the answer contains "Error".
    static void assignToJobObject(int pid);

    static void stopSingBox();

    // Tests only: unloads the library and forgets every looked-up export, so
    // the next call loads the file again.
    static void unloadForTesting();

private:
    // The answer's text; releases the answer exactly once with FreeString,
    // also when it is not valid UTF-8 (which then throws). Null throws.
    static std::string _withClean(const char* answer);
};

}  // namespace tovra
