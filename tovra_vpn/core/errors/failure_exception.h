#pragma once

#include "tovra_vpn/core/errors/failure.h"

#include <exception>
#include <stdexcept>

namespace tovra {

// Carries a Failure where an error must be an exception (the error state of
// an asynchronous holder).
class FailureException : public std::runtime_error {
public:
    explicit FailureException(FailurePtr failure)
        : std::runtime_error(failure ? failure->toString() : "Failure: null"), _failure(std::move(failure)) {}

    const FailurePtr& failure() const { return _failure; }

    // The failure inside `error`, or null when it holds none.
    static FailurePtr failureOf(const std::exception_ptr& error) {
        if (!error) return nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const FailureException& carried) {
            return carried.failure();
        } catch (...) {
            return nullptr;
        }
    }

private:
    FailurePtr _failure;
};

}  // namespace tovra
