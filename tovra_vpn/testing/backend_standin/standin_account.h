#pragma once

// What the stand-in backend's fake account hands out, for the tests that
// sign in to it without a script.
namespace tovra::standin {

// The server of the account's subscription: a REALITY server on loopback
// with a public key and short id of the real forms, so the client writes it
// into the configuration. The subscription serves it with the server name of
// the chosen traffic mask.
inline constexpr const char* kAccountKeyLink =
    "vless://00000000-0000-4000-8000-000000000001@127.0.0.1:443?encryption=none&flow=xtls-rprx-vision"
    "&security=reality&sni=www.example.org&fp=chrome&pbk=1ZwSoIIgMLvjNtHCkjtwMp0L2uc8N_sUpdghXOswNqU"
    "&sid=356a8fae&type=tcp#Stand-in";

// The account's one key is the subscription at this path of the backend's
// own address ("/tv/keys" names it with the address it was asked on); its
// token is what the traffic-mask requests carry in "X-Sub-Token".
inline constexpr const char* kAccountSubscriptionToken = "standin-subscription";
inline constexpr const char* kAccountSubscriptionPath = "/sub/standin-subscription";

// The allowed traffic masks ("/api/allowed_sni"). The subscription starts
// with the first one chosen, whose server name is the one of the link above.
struct AccountMask {
    int key;
    const char* sni;
    const char* name;
    // The English name, or null for a mask without translations.
    const char* english;
};
inline constexpr AccountMask kAccountMasks[] = {
    {1, "www.example.org", "Пример", "Example"},
    {2, "cdn.example.net", "CDN", nullptr},
};

}  // namespace tovra::standin
