/*
 * Turns every log call into one entry appended to a single vector; the query methods filter that
 * vector by level or by exact text, so results keep call order and repeats. Entries pile up for
 * the life of the object unless a test clears the vector, so a count covers earlier steps of the
 * same test too.
 */
#pragma once

#include "platform/core_logger.h"
#include "platform/error_text.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace tovra::test {

// Keeps every log line so tests can check texts and counts.
class RecordingCoreLogger : public CoreLogger {
public:
    enum class Level { info, warning, error };

    struct Entry {
        Level level;
        std::string message;
        std::string error;  // errorText of the attached error; "" when none
    };

    void info(const std::string& message) override { entries.push_back({Level::info, message, {}}); }
    void warning(const std::string& message) override { entries.push_back({Level::warning, message, {}}); }
    // The exception becomes text at once, so the entry does not keep it alive; a null pointer
    // gives an empty string, as at the other two levels.
    void error(const std::string& message, std::exception_ptr error) override {
        entries.push_back({Level::error, message, errorText(error)});
    }

    std::vector<std::string> messages(Level level) const {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            if (e.level == level) out.push_back(e.message);
        }
        return out;
    }
    std::vector<std::string> infos() const { return messages(Level::info); }
    std::vector<std::string> warnings() const { return messages(Level::warning); }
    std::vector<std::string> errors() const { return messages(Level::error); }

    // How many lines carry exactly this message, at any level.
    std::size_t count(const std::string& message) const {
        return std::size_t(std::count_if(entries.begin(), entries.end(),
                                         [&](const Entry& e) { return e.message == message; }));
    }

    std::vector<Entry> entries;
};

}  // namespace tovra::test
