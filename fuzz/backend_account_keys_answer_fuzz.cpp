// Any body through the account key list reader: every key read has a
// non-empty link, and no more keys than the list had entries.
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"
#include "tovra_vpn/data/datasources/remote/readers/tv_account_answers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto body = tovra::parseBoundedJson(text);
    if (body.is_discarded()) return 0;
    for (const char* lang : {"ru", "en"}) {
        const auto answer = tovra::readTvKeysAnswer(body, lang);
        if (answer.keys.size() > answer.items) std::abort();
        for (const auto& key : answer.keys)
            if (key.link.empty()) std::abort();
    }
    const auto wait = tovra::readRetryAfter(body);
    if (wait && *wait < 0) std::abort();
    return 0;
}
