#include "platform/error_text.h"

#include "entities/vpn_exception.h"

namespace tovra {

std::string errorText(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const VpnException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

VpnErrorCode errorCodeOf(const std::exception_ptr& error) {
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
