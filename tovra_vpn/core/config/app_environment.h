/*
 * Names the two environments the client knows and gives each a text form with the type name in
 * front.
 */
#pragma once

#include <string>

namespace tovra {

enum class AppEnvironment { development, production };

// "AppEnvironment.production"
inline std::string toString(AppEnvironment environment) {
    return environment == AppEnvironment::development ? "AppEnvironment.development"
                                                      : "AppEnvironment.production";
}

}  // namespace tovra
