#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tovra {

// Binding of the native support library at one path. The library is loaded
// on first use and kept until this object ends; each export is looked up on
// its first use. A missing library or export fails that call with
// std::runtime_error, and the next call tries again. Calls are synchronous.
class TovraDll {
public:
    explicit TovraDll(std::string libraryPath);
    ~TovraDll();
    TovraDll(TovraDll&&) noexcept;
    TovraDll& operator=(TovraDll&&) noexcept;

    // For each core (sing-box, then Xray): while the rule check answers exactly
    // "true", delete the rule (at most 10 times), then add a rule for the
    // given executable. A null or non-UTF-8 check answer stops at once. A
    // deletion or addition that failed (an answer with "Error" in it, null,
    // or not UTF-8) throws std::runtime_error once both cores were tried.
    void ensureFirewallRules(const std::string& singBoxPath, const std::string& xrayPath);

    // Puts the process into the client's job object. Throws std::runtime_error
    // "AssignToJobObject failed: " + answer when the answer contains "Error".
    void assignToJobObject(int pid);

    void stopSingBox();

private:
    struct Binding;

    template <typename Fn>
    Fn exportNamed(const char* name);
    // Looked up before every call that answers, so an answer can always be released.
    void requireFreeString();
    void release(char* answer);
    // The answer's text; releases the answer exactly once with FreeString,
    // also when it is not valid UTF-8 (which then throws). Null throws.
    std::string withClean(const char* answer);
    // Releases a firewall change's answer; gives why it failed, or nothing.
    std::optional<std::string> changeFailure(char* answer);

    std::unique_ptr<Binding> _binding;
};

}  // namespace tovra
