/*
 * Checks how failures are compared, printed and told apart when they are passed around as a
 * FailurePtr. Comparing two such pointers asks whether they are the same object, so it matters
 * whether a factory builds a new failure or hands out a shared one. What a failure means is read
 * from its kind, its text or a cast to its subtype instead.
 */
#include "tovra_vpn/core/errors/failures.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

// Two failures created with the same text are equal in print but not as pointers, so code that
// must recognise a repeated failure can't rely on == alone.
TEST(FailureTest, IdentityNotValueEquality) {
    const FailurePtr a = DuplicateKeyFailure::create("Ключ уже добавлен");
    const FailurePtr b = DuplicateKeyFailure::create("Ключ уже добавлен");
    EXPECT_NE(a, b);
    EXPECT_EQ(a->toString(), b->toString());
    // The fixed constant is one shared object.
    EXPECT_EQ(FailurePtr(DuplicateKeyFailure::instance()), FailurePtr(DuplicateKeyFailure::instance()));
    EXPECT_NE(FailurePtr(DuplicateKeyFailure::instance()), a);
    // Without a code there is nothing to tell apart, so withCode() returns the shared instance.
    // With a code it builds a new object on each call, even for the same code.
    EXPECT_EQ(FailurePtr(SubscriptionExpiredFailure::withCode(std::nullopt)),
              FailurePtr(SubscriptionExpiredFailure::instance()));
    EXPECT_NE(FailurePtr(SubscriptionExpiredFailure::withCode("no_vless_config")),
              FailurePtr(SubscriptionExpiredFailure::withCode("no_vless_config")));
}

TEST(FailureTest, TextFormsAndKinds) {
    struct Case {
        FailurePtr failure;
        FailureKind kind;
        const char* text;
    };
    // "code" in the text is the failure's string code, not the HTTP status: create(500) prints
    // null, while create(404, "not_found") prints not_found.
    const Case cases[] = {
        {ServerFailure::create(500), FailureKind::server, "Failure: Ошибка сервера (code: null)"},
        {ServerFailure::create(404, "not_found"), FailureKind::server, "Failure: Ошибка сервера (code: not_found)"},
        {NetworkFailure::subscriptionUnavailable(), FailureKind::network, "Failure: Не удалось получить ключ (code: null)"},
        {NetworkFailure::keysUnavailable(), FailureKind::network, "Failure: Не удалось получить ключи (code: null)"},
        {NetworkFailure::noConnection(), FailureKind::network, "Failure: Нет связи с сервером (code: null)"},
        {UnknownFailure::instance(), FailureKind::unknown, "Failure: Неизвестная ошибка (code: null)"},
        {KeyValidationFailure::invalidKey(), FailureKind::keyValidation, "Failure: Недействительный ключ (code: null)"},
        {KeyValidationFailure::invalidResponse(), FailureKind::keyValidation,
         "Failure: Некорректный формат ответа (code: null)"},
        {KeyReissuedFailure::instance(), FailureKind::keyReissued, "Failure: Ключ перевыпущен (code: null)"},
        {DuplicateKeyFailure::instance(), FailureKind::duplicateKey, "Failure: Ключ уже добавлен (code: null)"},
        {SubscriptionExpiredFailure::withCode("no_vless_config"), FailureKind::subscriptionExpired,
         "Failure: Подписка не активна (code: no_vless_config)"},
        {SubscriptionTokenFailure::instance(), FailureKind::subscriptionToken,
         "Failure: Токен подписки не найден (code: null)"},
        {MaskNotAllowedFailure::instance(), FailureKind::maskNotAllowed, "Failure: Маска больше не доступна (code: null)"},
        {AuthFailure::instance(), FailureKind::auth, "Failure: Неверный секрет приложения (code: null)"},
        {TvSessionInvalidFailure::withCode("token_expired"), FailureKind::tvSessionInvalid,
         "Failure: TV-токен недействителен (code: token_expired)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure->toString(), c.text);
        // The text is added to the message because the kind alone would not tell which row failed:
        // several rows share one.
        EXPECT_EQ(c.failure->kind(), c.kind) << c.text;
    }
}

TEST(FailureTest, SubtypeChecks) {
    const FailurePtr server = ServerFailure::create(200);
    ASSERT_TRUE(server->is<ServerFailure>());
    EXPECT_EQ(server->as<ServerFailure>()->statusCode(), 200);
    EXPECT_FALSE(server->is<NetworkFailure>());
    // A cast to the wrong subtype gives null and doesn't throw, so the result has to be checked
    // before use.
    EXPECT_EQ(server->as<NetworkFailure>(), nullptr);
    EXPECT_TRUE(isFailure<AuthFailure>(AuthFailure::instance()));
    // The free function accepts a null pointer and answers false, whereas is<>() is a member and
    // needs an object to be called on.
    EXPECT_FALSE(isFailure<AuthFailure>(nullptr));
    // An unknown status stays empty and doesn't turn into 0.
    EXPECT_FALSE(ServerFailure::create(std::nullopt)->statusCode().has_value());
}

}  // namespace
}  // namespace tovra
