#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// The tolerant conversions of stored values, apart from the file and the
// event loop so that they can be exercised on any input.
namespace tovra::stored_value_readers {

// A stored scalar's text: a text unchanged, a boolean "true"/"false", a
// number in decimal; nothing for a list or null.
std::optional<std::string> textOf(const nlohmann::ordered_json& stored);

// A boolean, a text such as " TRUE " or "0", or an integer read as a
// boolean; nothing for anything else. `convert` is set when the stored
// value was not a boolean yet and should be written back as one.
std::optional<bool> boolOf(const nlohmann::ordered_json& stored, bool& convert);

// A list's items as texts, or a text read as a JSON list, one item, or a
// comma- and line-separated list; nothing for other types. `convert` is set
// when the stored value was a text and should be written back as the list.
std::optional<std::vector<std::string>> stringListOf(const nlohmann::ordered_json& stored, bool& convert);

// A JSON object, or a list of JSON objects, held as text; nothing when the
// text is absent, empty, not JSON or of another shape.
std::optional<nlohmann::ordered_json> jsonObjectOf(const std::optional<std::string>& text);
std::optional<std::vector<nlohmann::ordered_json>> jsonObjectListOf(const std::optional<std::string>& text);

// Compact JSON; invalid UTF-8 inside texts is replaced rather than thrown on.
std::string compact(const nlohmann::ordered_json& value);

}  // namespace tovra::stored_value_readers
