#pragma once

#include "tovra_vpn/data/datasources/remote/backend_config.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace tovra {

// One POST of a JSON body to the administrative API on an HTTP client of its
// own (no retry, no logging hook), with `timeout` as its connect and receive
// limits and as the bound of the whole request. The application secret is added when `withSecret` is set, the
// account token when one is given. Throws the client's errors.
struct AdminApiPost {
    std::string path = {};
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    std::chrono::milliseconds BackendConfig::*timeout = &BackendConfig::accountTimeout;
    bool withSecret = false;
    std::optional<std::string> tvToken = std::nullopt;
    bool acceptAnyStatus = true;
    // "Accept: application/json" (the account requests send it).
    bool acceptJson = true;
};

QCoro::Task<HttpResponse> postToAdminApi(AdminApiPost post);

}  // namespace tovra
