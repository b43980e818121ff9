// Any body through the account traffic reader and the log masking of
// answers: nothing crashes, and a masked body holds no text value of the
// answer longer than its length label.
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"
#include "tovra_vpn/data/datasources/remote/readers/json_fields.h"
#include "tovra_vpn/data/datasources/remote/readers/tv_account_answers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tovra::HttpResponse response;
    response.status = 200;
    response.body = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    response.json = tovra::parseBoundedJson(text);
    const std::string masked = tovra::json_fields::maskedBodyText(response);
    if (masked.size() > 700) std::abort();
    if (response.json.is_string() && response.json.get<std::string>().size() > 16 &&
        masked.find(response.json.get<std::string>()) != std::string::npos)
        std::abort();
    (void)tovra::json_fields::plainBodyText(response);
    if (response.json.is_discarded()) return 0;
    if (const auto traffic = tovra::readTvTrafficAnswer(response.json, "en")) {
        if (!response.json.is_object()) std::abort();
    }
    return 0;
}
