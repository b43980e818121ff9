#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tovra {

// One HTTP answer. `json` is the decoded body, or a discarded value when the
// body is empty, not JSON, nested too deep or larger than the client's cap.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    nlohmann::ordered_json json = nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    // Header names in lower case.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body went past the cap and was dropped.
    bool bodyTooLarge = false;

    bool hasJson() const { return !json.is_discarded(); }
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

}  // namespace tovra
