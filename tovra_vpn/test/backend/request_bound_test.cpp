/*
 * Checks that requests end in time when the server keeps sending its answer in small pieces and
 * never finishes. A limit on silence does not help there, because each piece ends the silence, so
 * the overall bound has to stop the request. The first test runs many API calls side by side
 * against such a server and compares how each reports the failure. The second separates the limit
 * for the headers from the bound of the whole request, and the third checks that a client with
 * several mirrors moves on to the next.
 */
#include "backend_test_support.h"
#include "standin_process.h"
#include "trickle_server.h"

#include "support/run_task.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/datasources/remote/http_client.h"
#include "tovra_vpn/data/datasources/remote/sign_in_api.h"
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "tovra_vpn/domain/entities/tv_traffic_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace tovra::test {
namespace {

using Kind = EmailAuthError::Kind;
// Carries the token mark, so the log scan at the end covers the token used here too.
const std::string kToken = std::string(kTokenMark) + "bound";

// Well below every receive time-out below, so only an overall bound ends
// an answer.
constexpr auto kTrickle = 100ms;
// At one piece per 100 ms, about twenty pieces arrive before these two seconds are over. The pause
// between pieces stays far below the limit, so no receive time-out of the same length can fire.
constexpr auto kLimit = 2s;

// Points the API, the admin address and the subscription host at the one trickling server and
// gives the various time limits the same value, so that each call, whichever limit it goes by,
// should end after about two seconds.
BackendConfig trickleBackend(const TrickleServer& server) {
    BackendConfig config;
    config.apiDomains = {server.origin() + "/api/"};
    config.adminApiUrl = server.origin() + "/api";
    config.subscriptionHosts = {"127.0.0.1"};
    config.appSecret = kTestAppSecret;
    config.qrSecretCode = "qr-secret-for-tests";
    config.sharedTimeout = kLimit;
    config.requestBound = kLimit;
    // Short, so that a pause between tries adds little to the time a row takes.
    config.retryPause = 20ms;
    config.accountTimeout = kLimit;
    config.signInTimeout = kLimit;
    config.tgVerifyTimeout = kLimit;
    return config;
}

// What a request ended with, in words a row can expect.
template <typename T>
QCoro::Task<std::string> outcome(QCoro::Task<T> task, std::function<std::string(const T&)> show) {
    // The task and the function are taken by value, so they live in the coroutine's frame until it
    // ends, long after the row's lambda has returned.
    try {
        const T value = co_await std::move(task);
        co_return show(value);
    } catch (const RequestBoundExpired&) {
        // This handler stands before the general one, so that an expired bound gets a wording of
        // its own instead of the text of what().
        co_return "bound expired";
    } catch (const std::exception& error) {
        co_return std::string("threw ") + error.what();
    }
}

// The slot is shared with the test: as long as it is empty, the request is still running. A shared
// pointer keeps it valid for the coroutine even if the test has already let go of its copy.
QCoro::Task<void> keep(QCoro::Task<std::string> task, std::shared_ptr<std::optional<std::string>> slot) {
    *slot = co_await std::move(task);
}

TEST(RequestBoundTest, EveryRequestEndsWithinItsBoundWhileTheAnswerTricklesIn) {
    TrickleServer server(kTrickle);
    BackendConfigScope scope(trickleBackend(server));
    // One client per row, so that no request waits for another's connection.
    std::vector<std::shared_ptr<ApiClient>> clients;
    // The list keeps each client alive until the test ends. Without it, the client would be gone
    // as soon as the row's lambda returned, with its request still under way.
    auto client = [&] { return clients.emplace_back(std::make_shared<ApiClient>(trickleBackend(server))); };
    // Maps results that carry their failure inside them, as an error, an empty list or no value,
    // to the same word.
    auto failedIf = [](bool failed) { return std::string(failed ? "failed" : "answered"); };

    struct Row {
        const char* name;
        std::string path;
        std::function<QCoro::Task<std::string>()> call;
        std::string expected;
    };
    // The expected text differs because the calls report the same event differently. The QR calls
    // and getUrl let the expired bound through, fetchTvTraffic turns it into an exception of its
    // own, and the rest return a value that stands for failure.
    const std::vector<Row> rows = {
        {"fetchTvKeysFromApi", "/api/tv/keys",
         [&] {
             return outcome<TvKeysResult>(fetchTvKeysFromApi(kToken, "en"), [&](const TvKeysResult& result) {
                 // Compares with the precise failure, so another error in the result would count
                 // as "answered" and fail the row.
                 return failedIf(result.second == NetworkFailure::keysUnavailable());
             });
         },
         "failed"},
        {"fetchTvTraffic", "/api/tv/traffic",
         [&] {
             return outcome<TvTrafficData>(fetchTvTraffic(kToken, "en"),
                                           [](const TvTrafficData&) { return std::string("answered"); });
         },
         "threw TvTrafficErrorKind.network"},
        {"verifyDeeplinkCode", "/api/tv/auth/verify-deeplink-code",
         [&] {
             return outcome<DeeplinkAuthResult>(verifyDeeplinkCode("code"), [&](const DeeplinkAuthResult& result) {
                 return failedIf(result ==
                                 DeeplinkAuthResult{DeeplinkAuthFailure{DeeplinkAuthErrorKind::network, std::nullopt}});
             });
         },
         "failed"},
        {"requestEmailCode", "/api/tv/auth/request-email-code",
         [&] {
             return outcome<RequestEmailCodeResult>(requestEmailCode("user@example.org"),
                                                    [&](const RequestEmailCodeResult& result) {
                                                        return failedIf(result.error == EmailAuthError(Kind::network));
                                                    });
         },
         "failed"},
        {"verifyEmailCode", "/api/tv/auth/verify-email-code",
         [&] {
             return outcome<VerifyEmailCodeResult>(verifyEmailCode("user@example.org", "123456"),
                                                   [&](const VerifyEmailCodeResult& result) {
                                                       return failedIf(result.error == EmailAuthError(Kind::network));
                                                   });
         },
         "failed"},
        {"requestTgLink", "/api/tv/auth/request-tg-link",
         [&] {
             return outcome<std::optional<TgLinkRequest>>(
                 requestTgLink(), [&](const std::optional<TgLinkRequest>& link) { return failedIf(!link); });
         },
         "failed"},
        {"verifyTgLink", "/api/tv/auth/verify-tg-link",
         [&] {
             return outcome<TgVerifyResult>(verifyTgLink("start"),
                                            [](const TgVerifyResult& result) { return result.status; });
         },
         "error"},
        {"newQrConnect", "/api//new_qr_connect/",
         [&] {
             return outcome<HttpResponse>(client()->newQrConnect("code"),
                                          [](const HttpResponse&) { return std::string("answered"); });
         },
         "bound expired"},
        {"getQrConnect", "/api//get_qr_connect/",
         [&] {
             return outcome<HttpResponse>(client()->getQrConnect("code"),
                                          [](const HttpResponse&) { return std::string("answered"); });
         },
         "bound expired"},
        {"setQrConnect", "/api//set_qr_connect/",
         [&] {
             return outcome<HttpResponse>(client()->setQrConnect("code", "Name", "value"),
                                          [](const HttpResponse&) { return std::string("answered"); });
         },
         "bound expired"},
        {"getAllowedDomains", "/api//get_allowed_domain/",
         [&] {
             return outcome<std::vector<std::string>>(
                 client()->getAllowedDomains(),
                 [&](const std::vector<std::string>& domains) { return failedIf(domains.empty()); });
         },
         "failed"},
        {"getUrl without a bound of its own", "/sub/trickle",
         [&] {
             return outcome<HttpResponse>(client()->getUrl(server.origin() + "/sub/trickle"),
                                          [](const HttpResponse&) { return std::string("answered"); });
         },
         "bound expired"},
        {"checkAppVersion", "/api/app_version/check",
         [&] {
             return outcome<std::optional<nlohmann::ordered_json>>(
                 client()->checkAppVersion("en"),
                 [&](const std::optional<nlohmann::ordered_json>& answer) { return failedIf(!answer); });
         },
         "failed"},
        {"getUserSni", "/api/user_sni",
         [&] {
             return outcome<std::optional<HttpResponse>>(
                 client()->getUserSni("sub-token"),
                 [&](const std::optional<HttpResponse>& answer) { return failedIf(!answer); });
         },
         "failed"},
    };

    std::vector<std::shared_ptr<std::optional<std::string>>> outcomes;
    std::vector<QCoro::Task<void>> running;
    // All rows are started before the loop runs, so they wait side by side and finish after about
    // two seconds. One after another, fourteen rows of two seconds would need about 28.
    for (const auto& row : rows) {
        outcomes.push_back(std::make_shared<std::optional<std::string>>());
        running.push_back(keep(row.call(), outcomes.back()));
    }
    // Generous for a loaded machine; without a bound these would run for days.
    const bool ended = runLoopUntil(
        [&] {
            return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& slot) { return slot->has_value(); });
        },
        60s);
    // Goes through the rows before the assertion below stops the test, so each request that hangs
    // is reported by name.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(outcomes[i]->has_value()) << rows[i].name << " still waits for its answer";
        // An empty slot has no value to compare, and reading it would be undefined behaviour.
        if (outcomes[i]->has_value()) {
            EXPECT_EQ(**outcomes[i], rows[i].expected) << rows[i].name;
        }
    }
    ASSERT_TRUE(ended);
    // Each request reached the server once, and gave up while its answer was still coming.
    std::vector<std::string> paths = server.paths();
    // Compared as sorted lists, since requests that run side by side arrive in no fixed order. A
    // repeated request would add a path and make the lists differ.
    std::vector<std::string> expected;
    for (const auto& row : rows)
        expected.push_back(row.path);
    std::sort(paths.begin(), paths.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    // Giving up has to close the connection as well. The server notices that a little later than
    // the client, hence the wait.
    EXPECT_TRUE(runLoopUntil([&] { return server.abandoned() == static_cast<int>(rows.size()); }, 20s))
        << server.abandoned() << " of " << rows.size() << " connections closed by the client";
}

// A head that never ends grows in memory until the client gives up on it:
// the headers have a bound of their own, well inside the receive limit and
// the request's bound; a body that trickles after a whole head is not cut by it.
TEST(RequestBoundTest, AnAnswerWhoseHeadNeverEndsIsCutAtTheHeadersBound) {
    struct Row {
        const char* name;
        TrickleServer::Trickle trickle;
        std::chrono::milliseconds bound;
        std::string expected;
        HttpErrorKind kind;
    };
    // In the first row only the 300 ms limit for the headers can act, as the bound is 60 s. In the
    // second the head is complete and the bound of 1500 ms is five times the headers' limit, so if
    // that limit still ran during the body, it would cut the answer first and give the other
    // error.
    const std::vector<Row> rows = {
        {"endless headers", TrickleServer::Trickle::headers, 60s,
         "HttpTransportError [receiveTimeout]: headers did not end in time",
         HttpErrorKind::receiveTimeout},
        {"a whole head, then a trickling body", TrickleServer::Trickle::body, 1500ms, "bound expired",
         HttpErrorKind::unknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Slow enough for the client's reader to keep up: a head that comes
        // faster than it is read holds the connection until it is read.
        TrickleServer server(20ms, row.trickle);
        HttpClientOptions options;
        // Both set far above the times under test, so that neither of them can be what ends the
        // request.
        options.connectTimeout = 60s;
        options.receiveTimeout = 60s;
        options.headersTimeout = 300ms;
        HttpClient http(options);
        HttpRequest request;
        request.url = server.origin() + "/head";
        request.bound = row.bound;
        try {
            // Waits at most 30 s, half of the 60 s limits, so a request that ends only through one
            // of those does not pass.
            runTask(http.send(request), 30s);
            ADD_FAILURE() << "answered";
        } catch (const HttpTransportError& error) {
            EXPECT_EQ(error.what(), row.expected);
            EXPECT_EQ(error.kind(), row.kind);
        } catch (const RequestBoundExpired&) {
            // No kind is compared here: an expired bound is a separate exception type, and the
            // kind in that row only fills the field.
            EXPECT_EQ("bound expired", row.expected);
        }
        EXPECT_TRUE(runLoopUntil([&] { return server.abandoned() == 1; }, 20s)) << "the connection stayed open";
    }
}

TEST(RequestBoundTest, AMirrorThatTricklesIsLeftForTheNext) {
    TrickleServer trickle(kTrickle);
    StandinProcess standin;
    // 425 is simply an answer that is easy to recognise: the client returns it to the caller, so
    // seeing it proves that the second mirror replied.
    standin.script(Json::array({route("POST", "/api//get_qr_connect/", Json::array({answer(425)}))}));
    BackendConfig config = standin.config();
    config.apiDomains = {trickle.origin() + "/api/", standin.apiBase()};
    config.sharedTimeout = kLimit;
    config.requestBound = kLimit;
    startLogSection();
    ApiClient client(config);
    EXPECT_EQ(runTask(client.getQrConnect("code"), 60s).status, 425);
    EXPECT_EQ(client.domainIndex(), 1);
    // The log names the new mirror, and a count of one means that it switched only once.
    EXPECT_EQ(logCount("INFO", "API", "Переключение на домен: " + standin.apiBase()), 1);
    // The slow mirror was asked a single time; an expired bound leads to the next mirror and not
    // to another try on the same one.
    EXPECT_EQ(trickle.paths(), std::vector<std::string>{"/api//get_qr_connect/"});
}

}  // namespace
}  // namespace tovra::test
