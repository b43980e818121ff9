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

}  // namespace tovra
