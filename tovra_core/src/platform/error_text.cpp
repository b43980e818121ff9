/*
 * Recovers the code of a stored exception by rethrowing it and catching by type.
 */
#include "platform/error_text.h"

#include "entities/vpn_exception.h"

namespace tovra {

VpnErrorCode errorCodeOf(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error) return VpnErrorCode::unknown;
    try {
        std::rethrow_exception(error);
    } catch (const VpnException& e) {
        return e.code();
    } catch (...) {
        return VpnErrorCode::unknown;
    }
}

}  // namespace tovra
