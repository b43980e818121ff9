#pragma once

#include "async/start_detached.h"

#include <string>
#include <string_view>
#include <vector>

namespace tovra::test {

// What tasks started without waiting failed with while it lives, as
// "<what>: <error>".
struct SinkCapture {
    std::vector<std::string> entries;
    SinkCapture() {
        tovra::setDetachedErrorSink([this](std::string_view what, std::string_view error) {
            entries.push_back(std::string(what) + ": " + std::string(error));
        });
    }
    ~SinkCapture() { tovra::setDetachedErrorSink({}); }
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;
};

}  // namespace tovra::test
