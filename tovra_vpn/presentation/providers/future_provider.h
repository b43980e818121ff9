#pragma once

#include "async/start_detached.h"
#include "presentation/providers/async_value.h"
#include "presentation/providers/provider_container.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

namespace detail {

// The outcome of one build of a future provider, shared with its awaiters
// so that an awaiter still gets it when the value was dropped meanwhile.
template <typename T>
struct FutureOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    AsyncValue<T> asyncValue() const {
        if (!done) return AsyncValue<T>::loading();
        return error ? AsyncValue<T>::error(error) : AsyncValue<T>::data(*value);
    }
    void resumeWaiters() {
        for (auto waiter : std::exchange(waiters, {})) waiter.resume();
    }
};

// Holds a plain pointer: the awaiting frame owns the outcome, and g++ 12 may
// destroy a temporary awaiter with a non-trivial destructor twice.
template <typename T>
struct FutureOutcomeAwaiter {
    FutureOutcome<T>* outcome;
    bool await_ready() const { return outcome->done; }
    void await_suspend(std::coroutine_handle<> waiter) { outcome->waiters.push_back(waiter); }
    void await_resume() const {}
};

template <typename T>
QCoro::Task<T> awaitOutcome(std::shared_ptr<FutureOutcome<T>> outcome) {
    co_await FutureOutcomeAwaiter<T>{outcome.get()};
    if (outcome->error) std::rethrow_exception(outcome->error);
    // A copy: QCoro moves what co_return is given, and the outcome is shared
    // with every other awaiter of this build.
    T value = *outcome->value;
    co_return value;
}

}  // namespace detail

// A future provider: an asynchronous value (loading, then data or error).
// Watching gives the AsyncValue; future() gives the result to await.
template <typename T>
class FutureProvider final : public ProviderBase {
public:
    using Value = AsyncValue<T>;
    using Exposed = AsyncValue<T>;
    using BuildResult = QCoro::Task<T>;
    using Build = std::function<QCoro::Task<T>(Ref&)>;

    class Element final : public detail::ValueElement<Value> {
    public:
        Element(ProviderContainer& container, const ProviderBase& origin, Build build)
            : detail::ValueElement<Value>(container, origin), m_build(std::move(build)) {}

        std::shared_ptr<detail::FutureOutcome<T>> outcome() {
            this->ensureBuilt();
            return m_outcome;
        }

    protected:
        void buildValue(Ref& ref) override {
            auto outcome = std::make_shared<detail::FutureOutcome<T>>();
            m_outcome = outcome;
            try {
                const Lifetime::Token containerAlive = this->container().lifetime();
                startDetached(
                    containerAlive, [&] { return run(m_build(ref), outcome, containerAlive, this); },
                    this->origin().logName());
            } catch (...) {
                // The build function threw before it had a task.
                outcome->error = std::current_exception();
                outcome->done = true;
            }
            this->storeValue(outcome->asyncValue());
        }
        void dropValue() override {
            this->clearValue();
            // A running build goes on and settles only its own outcome.
            m_outcome.reset();
        }

    private:
        static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<detail::FutureOutcome<T>> outcome,
                                     Lifetime::Token alive, Element* self) {
            try {
                outcome->value.emplace(co_await std::move(task));
            } catch (...) {
                outcome->error = std::current_exception();
            }
            outcome->done = true;
            // Listeners hear of the result before the awaiters resume; a
            // throwing listener must not leave the awaiters waiting.
            std::exception_ptr listenerError;
            try {
                if (alive && self->m_outcome == outcome) self->setValue(outcome->asyncValue());
            } catch (...) {
                listenerError = std::current_exception();
            }
            outcome->resumeWaiters();
            if (listenerError) std::rethrow_exception(listenerError);
        }

        Build m_build;
        std::shared_ptr<detail::FutureOutcome<T>> m_outcome;
    };

    FutureProvider(std::string name, Build build, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), m_build(std::move(build)) {}

    static const Value& expose(const Value& value) { return value; }

    std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                               const ProviderBase& origin) const override {
        return std::make_unique<Element>(container, origin, m_build);
    }

    ProviderOverride overrideWith(Build build) const {
        return {this, std::make_shared<FutureProvider>(name(), std::move(build), autoDispose())};
    }
    ProviderOverride overrideWithValue(T value) const {
        return overrideWith([value = std::move(value)](Ref&) -> QCoro::Task<T> { co_return value; });
    }

private:
    Build m_build;
};

template <typename T>
QCoro::Task<T> ProviderContainer::future(const FutureProvider<T>& provider) {
    auto& element = this->element(provider);
    auto outcome = element.outcome();
    if (provider.autoDispose() && !element.hasWatchers()) scheduleDisposeCheck(element);
    return detail::awaitOutcome(std::move(outcome));
}

}  // namespace tovra
