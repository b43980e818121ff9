#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// How the client reads the texts that the native support library answers.

// Whether `text` is valid UTF-8, as every answer must be.
bool isValidUtf8(std::string_view text);

// A firewall-rule check answer: only exactly "true" says the rule exists.
bool ruleExistsAnswer(std::string_view answer);

// Whether a firewall deletion's or addition's answer says it failed: it
// contains "Error", as the library's failures do.
bool firewallChangeFailed(std::string_view answer);

// The failure message of a job-object answer that contains "Error"; none
// for any other answer, an empty one included.
std::optional<std::string> jobObjectFailure(std::string_view answer);

}  // namespace tovra
