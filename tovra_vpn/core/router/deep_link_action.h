#pragma once

#include <QString>

#include <variant>

namespace tovra {

// Sign in with a one-time code (never empty).
struct AuthByCodeAction {
    QString code;
    bool operator==(const AuthByCodeAction&) const = default;
};
// Add the key or subscription link `url`.
struct AddKeyAction {
    QString url;
    bool operator==(const AddKeyAction&) const = default;
};
// A connect link; the key id in it is not kept.
struct ConnectAction {
    bool operator==(const ConnectAction&) const = default;
};
struct OpenSettingsAction {
    bool operator==(const OpenSettingsAction&) const = default;
};

// What a recognised link of the client asks for.
using DeepLinkAction = std::variant<AuthByCodeAction, AddKeyAction, ConnectAction, OpenSettingsAction>;

}  // namespace tovra
