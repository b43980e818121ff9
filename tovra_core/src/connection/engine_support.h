#pragma once

#include "async/lifetime.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <utility>

namespace tovra {

// Small helpers that the connection engine's parts share.

// Thrown into a task's own catch when the engine went away during its wait.
struct EngineGone : std::exception {
    const char* what() const noexcept override { return "the engine is gone"; }
};

// Sets a re-entry flag of the engine for the lifetime of a scope, however
// the scope ends; leaves it alone once the engine is gone.
class FlagGuard {
public:
    FlagGuard(bool& flag, Lifetime::Token alive) : _flag(flag), _alive(std::move(alive)) { _flag = true; }
    ~FlagGuard() {
        if (_alive) _flag = false;
    }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& _flag;
    Lifetime::Token _alive;
};

template <typename Client>
QCoro::Task<void> shutdownQuietly(Client& client) {
    try {
        co_await client.shutdown();
    } catch (...) {
        // Nothing is left to release when closing the channel itself fails.
    }
}

}  // namespace tovra
