#pragma once

#include "tovra_vpn/data/datasources/remote/readers/http_response.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

using Json = nlohmann::ordered_json;

// Readers of backend answers: each checks the type of what it reads and
// gives nothing for a member that is absent, null or of another type.
namespace json_fields {

// The member `key` of `object`, or null when `object` is no object or lacks it.
const Json* member(const Json& object, std::string_view key);
// A text member.
std::optional<std::string> string(const Json& object, std::string_view key);
// The text form of a text or number member (numbers in decimal); nothing for
// other types.
std::optional<std::string> scalarText(const Json& value);
// An integer member that fits in an int.
std::optional<int> smallInt(const Json& object, std::string_view key);
// The server's error code: "detail" -> "error" as text, when both are there.
std::optional<std::string> detailErrorCode(const Json& body);

// The body for a log line at any level: structure kept, every text value
// replaced by its length, so tokens and key links never reach the log; cut
// to a few hundred characters and escaped as outside text (outsideText).
std::string maskedBodyText(const HttpResponse& response);
// The body as it came (answers that carry nothing secret), cut to a few
// hundred characters and escaped as outside text.
std::string plainBodyText(const HttpResponse& response);

}  // namespace json_fields

}  // namespace tovra
