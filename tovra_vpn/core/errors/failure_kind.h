#pragma once

namespace tovra {

// The subtype of a Failure, for views that pick their text by it.
enum class FailureKind {
    server,
    network,
    unknown,
    keyValidation,
    keyReissued,
    duplicateKey,
    subscriptionExpired,
    subscriptionToken,
    maskNotAllowed,
    auth,
    tvSessionInvalid,
    storage,
};

}  // namespace tovra
