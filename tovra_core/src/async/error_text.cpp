/*
 * Rethrows the stored exception to reach its message, since an exception_ptr cannot be inspected
 * directly.
 */
#include "async/error_text.h"

namespace tovra {

std::string errorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tovra
