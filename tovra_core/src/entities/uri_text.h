#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers for links: UTF-8, white space, percent-encoding, integers.
namespace tovra::uri_text {

// Unicode white space as trimming knows it, including U+FEFF (BOM).
bool isWhiteSpace(char32_t c);

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool isValidUtf8(std::string_view text);

// `text` without white space (Unicode, BOM included) at both ends.
std::string_view trim(std::string_view text);

// Unicode lower case (ASCII fast path).
std::string toLower(std::string_view text);

// Percent-decodes to bytes; "%" not followed by two hex digits stays as it
// is. With `plusIsSpace`, "+" becomes " " (form rules).
std::string percentDecode(std::string_view text, bool plusIsSpace);

// Percent-decodes and returns the result when it is valid UTF-8, else the
// text unchanged.
std::string decodeOrKeep(std::string_view text, bool plusIsSpace);

// Lenient integer: white space around, optional sign, decimal digits or
// 0x and hex digits, within the signed 64-bit range; else nothing.
std::optional<std::int64_t> parseLenientInt(std::string_view text);

// The percent-decoded path segments of a URI ("/a/b" gives a and b, "/a/"
// gives a and ""), or nothing when its authority cannot be read.
std::optional<std::vector<std::string>> pathSegments(std::string_view uri);

}  // namespace tovra::uri_text
