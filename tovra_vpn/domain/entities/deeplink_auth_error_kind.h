#pragma once

#include <string>

namespace tovra {

// Declared in this order: the link sign-in holder maps errors by position.
enum class DeeplinkAuthErrorKind { notFound, expired, userInactive, rateLimit, network, generic };

// "DeeplinkAuthErrorKind.notFound"
std::string toString(DeeplinkAuthErrorKind kind);

}  // namespace tovra
