/*
 * Makes foreign text fit for one log line in a single pass from front to back. ASCII is handled
 * byte by byte; anything higher must first prove to be a well-formed UTF-8 sequence, and then is
 * either copied whole or escaped by code point.
 */
#include "platform/log_text.h"

#include <cstdint>
#include <cstdio>

namespace tovra {

namespace {

void appendEscape(std::string& out, const char* format, unsigned value) {
    char buffer[8];
    const int length = std::snprintf(buffer, sizeof buffer, format, value);
    out.append(buffer, static_cast<std::size_t>(length));
}

// The length of the well-formed UTF-8 sequence at the start of `text`, and
// its code point; 0 when none starts there.
std::size_t sequenceAt(std::string_view text, char32_t& point) {
    // Expects a non-empty text, as byte 0 is read before any length check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 A8 grows from 0x2 to 0x80 to 0x2028.
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // No overlong forms, surrogates or points past U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string outsideText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c < 0x80) {
            if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) appendEscape(out, "\\x%02x", c);
            else out += static_cast<char>(c);
            text.remove_prefix(1);
            continue;
        }
        char32_t point = 0;
        const std::size_t length = sequenceAt(text, point);
        if (length == 0) {
            // Only this one byte is escaped, and reading resumes at the next, so a valid character
            // after a broken sequence survives.
            appendEscape(out, "\\x%02x", c);
            text.remove_prefix(1);
            continue;
        }
        // C1 controls, and the separators that some viewers break lines at.
        if ((point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029)
            appendEscape(out, "\\u%04x", static_cast<unsigned>(point));
        else
            out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace tovra
