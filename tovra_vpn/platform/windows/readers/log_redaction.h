#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovra {

// Replaces key links and user ids (UUIDs) in program output before it is
// written to the log above DEBUG, and every value of `secrets` (the running
// key's own ids and keys, whatever their form) with "<redacted>". A secret of
// 8 bytes or more goes wherever it appears; a shorter one (a short id, a
// user id of a few bytes) only as a whole token, so that it does not take
// letters out of every word.
class RedactionSecrets;
std::string redactKeyMaterial(std::string_view text, const RedactionSecrets& secrets);
std::string redactKeyMaterial(std::string_view text);

// The secrets of one run, made ready once: without empty values and
// repeats, longest first (a short secret inside a longer one must not split
// it). A key of many thousand servers has as many ids and keys, and every
// line its cores print is redacted on the loop: copies share one list.
class RedactionSecrets {
public:
    RedactionSecrets() = default;
    RedactionSecrets(std::vector<std::string> secrets);  // NOLINT: a list of secrets is one
    RedactionSecrets(std::initializer_list<std::string> secrets)
        : RedactionSecrets(std::vector<std::string>(secrets)) {}

    const std::vector<std::string>& ordered() const;

private:
    std::shared_ptr<const std::vector<std::string>> _ordered;
};

}  // namespace tovra
