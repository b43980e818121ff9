#pragma once

#include "tovra_vpn/domain/entities/tv_key.h"
#include "tovra_vpn/domain/entities/tv_traffic_data.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tovra {

// Readers of the account answers, apart from the requests so that they can
// be checked on any input.

struct TvKeysAnswer {
    std::vector<TvKey> keys;
    std::size_t items = 0;  // entries of the "keys" list
    bool listed = false;    // "keys" was a list
};

// The keys of a status-200 object: items that are no objects or have no
// non-empty text "key" are skipped.
TvKeysAnswer readTvKeysAnswer(const nlohmann::ordered_json& body, std::string_view lang);

// The traffic of a status-200 object; nothing when it is no object or a
// counter is neither a number nor null.
std::optional<TvTrafficData> readTvTrafficAnswer(const nlohmann::ordered_json& body, std::string_view lang);

// "detail" -> "retry_after" as seconds: an integer, else a text holding one
// (sign, decimal or 0x hexadecimal digits, white space around); nothing when
// negative, out of range or of another type.
std::optional<int> readRetryAfter(const nlohmann::ordered_json& body);

}  // namespace tovra
