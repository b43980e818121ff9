/*
 * Builds a JSON POST to the administrative API from the fields of AdminApiPost and sends it on a
 * client made for this call, with the configuration taken from BackendConfig::current() each time.
 */
#include "tovra_vpn/data/datasources/remote/admin_api_post.h"

namespace tovra {

QCoro::Task<HttpResponse> postToAdminApi(AdminApiPost post) {
    const BackendConfig config = BackendConfig::current();
    HttpClientOptions options;
    // `post.timeout` points to a member of BackendConfig: the caller picks which duration applies,
    // and its value is looked up here.
    options.connectTimeout = config.*post.timeout;
    options.receiveTimeout = config.*post.timeout;
    options.bound = config.*post.timeout;
    options.extraTrustedRoots = config.extraTrustedRoots;
    // Held in the coroutine's frame, so it outlives the suspended send.
    HttpClient http(options);

    HttpRequest request;
    request.method = "POST";
    request.url = config.adminApiUrl + post.path;
    request.headers = {{"Content-Type", "application/json"}};
    if (post.acceptJson) request.headers.emplace_back("Accept", "application/json");
    if (post.withSecret) request.headers.emplace_back(kAppSecretHeader, config.appSecret);
    if (post.tvToken) request.headers.emplace_back(kTvTokenHeader, *post.tvToken);
    request.body = QByteArray::fromStdString(post.body.dump());
    request.acceptAnyStatus = post.acceptAnyStatus;
    request.secretAllowed = config.serviceHostPolicy();
    HttpResponse response = co_await http.send(std::move(request));
    co_return response;
}

}  // namespace tovra
