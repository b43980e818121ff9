#pragma once

#include <string>

namespace tovra::native {

// Inbound allow rules of the Windows Firewall, one per core, by rule name.
// Every answer is a text for the library's callers: "true"/"false" for a
// check, "OK" for a change, "Error: ..." when the firewall refused.
class FirewallRules {
public:
    static std::string check(const wchar_t* ruleName);
    // Removes one rule of that name (several may exist).
    static std::string remove(const wchar_t* ruleName);
    // `executablePath` is UTF-8 and must be an absolute path.
    static std::string add(const wchar_t* ruleName, const char* executablePath);
};

}  // namespace tovra::native
