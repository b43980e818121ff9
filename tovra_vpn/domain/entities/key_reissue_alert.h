#pragma once

#include "tovra_vpn/core/errors/failure.h"

#include <string>

namespace tovra {

// A key whose reissue ended without a successor, for the home screen.
struct KeyReissueAlert {
    std::string keyId;
    FailurePtr failure;

    friend bool operator==(const KeyReissueAlert&, const KeyReissueAlert&) = default;
};

}  // namespace tovra
