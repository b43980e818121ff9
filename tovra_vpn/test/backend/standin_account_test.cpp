// The stand-in backend's account without a script, as the client reads it:
// its key is a subscription on the backend itself, and that subscription's
// traffic masks are listed, read and chosen over real requests.
#include "backend_test_support.h"
#include "standin_process.h"

#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "tovra_vpn/data/repositories/remote/traffic_mask_repository_impl.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/testing/backend_standin/standin_account.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// The token that ties mask requests to the account's subscription; it is compared with the one the
// repository stores for the added key.
const std::string kSubToken = standin::kAccountSubscriptionToken;
// The masks as the server is expected to list them, in this order. Their ids, 1 and 2, are what
// the selection steps below choose by.
const TrafficMask kFirst(1, "www.example.org", "Пример", {{"ru", "Пример"}, {"en", "Example"}});
const TrafficMask kSecond(2, "cdn.example.net", "CDN", {{"ru", "CDN"}});

class StandinAccountTest : public ::testing::Test {
protected:
    // The settings are passed on in two ways: the client gets them directly, while the free
    // function that fetches keys takes no client and relies on the scope.
    StandinAccountTest() : scope(server.config()), api(std::make_shared<ApiClient>(server.config())) {}

    // The account's key as sign-in fetches it, added through the repository.
    std::optional<VpnKey> addAccountKey() {
        const TvKeysResult fetched = runTask(fetchTvKeysFromApi(BackendStandinToken, "en"), 20s);
        // Anything but exactly one key gives an empty result, so a caller's ASSERT stops the test
        // before the key is used.
        if (!fetched.first || fetched.first->size() != 1) return std::nullopt;
        return runTask(keys.addKey(fetched.first->at(0).link, fetched.first->at(0).type, fetched.first->at(0).title), 20s)
            .first;
    }
    // The server name the subscription's server carries once downloaded again.
    std::optional<std::string> refreshedSni(const VpnKey& key) {
        // Goes through a new download, because the stored key still holds the server name from the
        // time it was added.
        const auto refreshed = runTask(keys.refreshKey(key), 20s).first;
        if (!refreshed || refreshed->vlessStatics().size() != 1) return std::nullopt;
        return refreshed->vlessStatics()[0].sni();
    }

    static constexpr const char* BackendStandinToken = "standin-account-token";
    // The order of these members matters. The scope and the client need the running server, and
    // the key repository needs the folder's path and the client. Destruction runs the other way,
    // so the repository is gone before its temporary folder is removed.
    StandinProcess server;
    BackendConfigScope scope;
    std::shared_ptr<ApiClient> api;
    QTemporaryDir folder;
    VpnKeysRepositoryImpl keys{std::make_shared<StorageDataSourceImpl>(folder.path()), api};
    TrafficMaskRepositoryImpl masks{api};
};

TEST_F(StandinAccountTest, TheAccountKeyIsASubscriptionOfItsOneServer) {
    const TvKeysResult fetched = runTask(fetchTvKeysFromApi(BackendStandinToken, "en"), 20s);
    ASSERT_TRUE(fetched.first.has_value());
    ASSERT_EQ(fetched.first->size(), 1u);
    EXPECT_EQ(fetched.first->at(0).link, server.origin() + standin::kAccountSubscriptionPath);
    EXPECT_EQ(fetched.first->at(0).title, "Stand-in key");

    const auto key = addAccountKey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->subscriptionLink(), server.origin() + standin::kAccountSubscriptionPath);
    EXPECT_EQ(key->subscriptionToken(), kSubToken);
    // Has to stop the test on a mismatch, since the first element is bound to a reference right
    // after.
    ASSERT_EQ(key->vlessStatics().size(), 1u);
    const VlessStatic& only = key->vlessStatics()[0];
    EXPECT_EQ(only.address(), "127.0.0.1");
    EXPECT_EQ(only.port(), 443);
    EXPECT_EQ(only.sni(), "www.example.org");
    EXPECT_EQ(only.publicKey(), "1ZwSoIIgMLvjNtHCkjtwMp0L2uc8N_sUpdghXOswNqU");
}

TEST_F(StandinAccountTest, TheSubscriptionsMasksAreListedReadAndChosen) {
    EXPECT_EQ(runTask(masks.getMasks(), 20s), (std::vector<TrafficMask>{kFirst, kSecond}));
    EXPECT_EQ(kFirst.titleFor("en"), "Example");
    const auto key = addAccountKey();
    ASSERT_TRUE(key.has_value());

    // One step of a sequence, not an independent case: a step starts from the selection the one
    // before it left on the server, so reordering them changes what is expected.
    struct Step {
        const char* what;
        // A key to choose (nullopt: the automatic choice); no choice at all
        // when `choose` is false.
        bool choose;
        std::optional<std::int64_t> mask;
        // Empty when the choice is accepted, or when the step makes none.
        std::optional<FailureKind> failure;
        // What the selection reads afterwards, and the server name that the
        // subscription then serves.
        UserTrafficMask selection;
        std::string sni;
    };
    const UserTrafficMask first(1, "www.example.org", false);
    const UserTrafficMask second(2, "cdn.example.net", false);
    // The automatic choice reads back with neither id nor server name, although the subscription
    // still serves a concrete one.
    const UserTrafficMask automatic(std::nullopt, std::nullopt, true);
    const std::vector<Step> steps = {
        {"the first mask at start", false, std::nullopt, std::nullopt, first, "www.example.org"},
        {"the second mask", true, 2, std::nullopt, second, "cdn.example.net"},
        {"a mask not in the list", true, 99, FailureKind::maskNotAllowed, second, "cdn.example.net"},
        {"the automatic choice", true, std::nullopt, std::nullopt, automatic, "www.example.org"},
        {"the first mask again", true, 1, std::nullopt, first, "www.example.org"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.choose) {
            const auto [chosen, failure] = runTask(masks.selectMask(step.mask, kSubToken), 20s);
            EXPECT_EQ(failure ? std::optional(failure->kind()) : std::nullopt, step.failure);
            // The returned selection is compared only for an accepted choice; after a refusal the
            // read below tells what is in force.
            if (!step.failure) {
                EXPECT_EQ(chosen, step.selection);
            }
        }
        // Reads the selection with a request of its own, so the check covers what the server kept
        // and not just what the choice returned.
        const auto [read, failure] = runTask(masks.getSelection(kSubToken), 20s);
        EXPECT_FALSE(failure);
        EXPECT_EQ(read, step.selection);
        // Ties the two sides together: the mask chosen through one repository must show up in the
        // subscription downloaded through the other.
        EXPECT_EQ(refreshedSni(*key), step.sni);
    }

    // Another subscription's token is unknown to the account; a reset
    // brings back its first mask.
    for (const std::string& token : {std::string("other-token"), std::string()}) {
        // An empty token is expected to fail in the same way as an unknown one, for reading and
        // for choosing.
        EXPECT_TRUE(isFailure<SubscriptionTokenFailure>(runTask(masks.getSelection(token), 20s).second)) << token;
        EXPECT_TRUE(isFailure<SubscriptionTokenFailure>(runTask(masks.selectMask(2, token), 20s).second)) << token;
    }
    // Moves away from the first mask beforehand; otherwise the check after the reset would pass
    // even if nothing had been reset.
    ASSERT_TRUE(runTask(masks.selectMask(2, kSubToken), 20s).first);
    server.reset();
    EXPECT_EQ(runTask(masks.getSelection(kSubToken), 20s).first, first);
    // The reset also cleared the recorded requests, so the ones sent with wrong tokens above are
    // not among those checked here.
    for (const auto& request : server.requests()) EXPECT_EQ(request["headers"].value("x-sub-token", ""), kSubToken);
}

TEST_F(StandinAccountTest, ScriptedMaskAnswersGoBeforeTheAccounts) {
    // The two answers for the selection are used up in order: the first read gets the automatic
    // choice, the second gets 503. The listed mask has no title, which must come out as an empty
    // optional.
    server.script(Json::array({
        route("GET", "/api/allowed_sni", Json::array({answer(200, Json::array({{{"key", 9}, {"sni", "x.example"}}}))})),
        route("GET", "/api/user_sni", Json::array({answer(200, {{"key", nullptr}, {"auto", true}}), answer(503)})),
    }));
    EXPECT_EQ(runTask(masks.getMasks(), 20s), std::vector<TrafficMask>{TrafficMask(9, "x.example", std::nullopt)});
    EXPECT_EQ(runTask(masks.getSelection(kSubToken), 20s).first, UserTrafficMask(std::nullopt, std::nullopt, true));
    const auto failure = runTask(masks.getSelection(kSubToken), 20s).second;
    // Stops the test if the failure is missing or of another kind, because the next line
    // dereferences it.
    ASSERT_TRUE(failure && failure->as<ServerFailure>());
    EXPECT_EQ(failure->as<ServerFailure>()->statusCode(), 503);
    // The choice itself is still the account's.
    EXPECT_EQ(runTask(masks.selectMask(2, kSubToken), 20s).first, UserTrafficMask(2, "cdn.example.net", false));
}

}  // namespace
}  // namespace tovra::test
