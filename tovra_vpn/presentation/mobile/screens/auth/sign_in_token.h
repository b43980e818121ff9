#pragma once

#include "tovra_vpn/domain/entities/apply_tv_token_result.h"

#include <QCoro/QCoroTask>

#include <string>

namespace tovra {

class ProviderContainer;

// applyTvToken for a sign-in screen, with what it needs read from the
// container at the moment of the call: whether the user has keys now (so
// a repeat counts the keys of the previous one), the language, the keys
// holder, the repository and the store.
QCoro::Task<ApplyTvTokenResult> applyScreenToken(ProviderContainer& container, std::string logTag, std::string token);

}  // namespace tovra
