#pragma once

// What the stand-in backend's fake account hands out, for the tests that
// sign in to it without a script.
namespace tovra::standin {

// The account's one key: a REALITY server on loopback with a public key and
// short id of the real forms, so the client writes it into the configuration.
inline constexpr const char* kAccountKeyLink =
    "vless://00000000-0000-4000-8000-000000000001@127.0.0.1:443?encryption=none&flow=xtls-rprx-vision"
    "&security=reality&sni=www.example.org&fp=chrome&pbk=1ZwSoIIgMLvjNtHCkjtwMp0L2uc8N_sUpdghXOswNqU"
    "&sid=356a8fae&type=tcp#Stand-in";

}  // namespace tovra::standin
