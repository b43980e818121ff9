#pragma once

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
std::string redactKeyMaterial(std::string_view text, const std::vector<std::string>& secrets = {});

}  // namespace tovra
