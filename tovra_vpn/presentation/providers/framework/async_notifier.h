#pragma once

#include "async/lifetime.h"
#include "async/start_detached.h"
#include "tovra_vpn/presentation/providers/framework/async_value.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

class Ref;
template <typename N>
class AsyncNotifierProvider;

// An asynchronous state holder: its state is loading, then the value its
// build gives or the error it threw. The container runs the build when the
// holder is first used and again, on the same holder, after an invalidation.
// A build still waiting when the holder goes changes nothing; builds check
// lifetime() after their waits before they touch the holder.
template <typename T>
class AsyncNotifier : public StateNotifier<AsyncValue<T>> {
public:
    using ValueType = T;

    AsyncNotifier() : StateNotifier<AsyncValue<T>>(AsyncValue<T>::loading()) {}

protected:
    // Runs up to its first wait inside the container's build, so what it
    // watches before that becomes a dependency.
    virtual QCoro::Task<T> build(Ref& ref) = 0;

    // Counts builds and set values; a build whose count is no longer current
    // was superseded and should stop.
    std::uint64_t version() const { return _generation; }
    bool isCurrent(std::uint64_t version) const { return this->mounted() && _generation == version; }
    // How long the holder lives, for work it starts and resumes later.
    const Lifetime& lifetime() const { return _lifetime; }

    // Replaces the value at once; a build still running no longer changes it.
    void setData(T value) {
        ++_generation;
        this->setState(AsyncValue<T>::data(std::move(value)));
    }

private:
    template <typename N>
    friend class AsyncNotifierProvider;

    void _startBuild(Ref& ref, const std::string& name) {
        const std::uint64_t generation = ++_generation;
        this->setState(AsyncValue<T>::loading());
        std::optional<QCoro::Task<T>> task;
        try {
            task.emplace(build(ref));
        } catch (...) {
            // The build threw before it had a task.
            this->setState(AsyncValue<T>::error(std::current_exception()));
            return;
        }
        startDetached(
            _lifetime,
            [this, built = std::move(*task), generation]() mutable { return _settle(std::move(built), generation); },
            name);
    }

    QCoro::Task<void> _settle(QCoro::Task<T> task, std::uint64_t generation) {
        const Lifetime::Token alive = _lifetime.token();
        std::optional<AsyncValue<T>> outcome;
        try {
            outcome.emplace(AsyncValue<T>::data(co_await std::move(task)));
        } catch (...) {
            outcome.emplace(AsyncValue<T>::error(std::current_exception()));
        }
        // A newer build or a value set meanwhile wins.
        if (alive && this->mounted() && _generation == generation) this->setState(std::move(*outcome));
    }

    std::uint64_t _generation = 0;
    Lifetime _lifetime;
};

}  // namespace tovra
