/*
 * Turns a stored exception into text by rethrowing it; null gives an empty string, non-standard
 * types a fixed text.
 */
#include "async/caught.h"

#include <stdexcept>

namespace tovra::detail {

std::string caughtMessage(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tovra::detail
