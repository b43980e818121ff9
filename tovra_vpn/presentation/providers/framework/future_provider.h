/*
 * Runs a coroutine build and shows its progress in two ways: as an AsyncValue for watchers and as
 * a shared outcome for those who await the result. Each build gets its own outcome object, which
 * the element, the running coroutine and the awaiters share. When the task ends, the outcome is
 * filled first, then the element's value is updated if that build is still the current one, and
 * then the awaiters resume.
 */
#pragma once

#include "async/shared_outcome.h"
#include "async/start_detached.h"
#include "tovra_vpn/presentation/providers/framework/async_value.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

namespace detail {

template <typename T>
AsyncValue<T> asyncValueOf(const FutureOutcome<T>& outcome) {
    // Once done is set without an error, value must be filled. It is copied out, so the outcome
    // keeps its own for the awaiters.
    if (!outcome.done) return AsyncValue<T>::loading();
    return outcome.error ? AsyncValue<T>::error(outcome.error) : AsyncValue<T>::data(*outcome.value);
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
            : detail::ValueElement<Value>(container, origin), _build(std::move(build)) {}

        // Sharing the pointer lets a caller get the result of the build it asked for even if the
        // element drops that build meanwhile.
        std::shared_ptr<detail::FutureOutcome<T>> outcome() {
            this->ensureBuilt();
            return _outcome;
        }

    protected:
        void buildValue(Ref& ref) override {
            auto outcome = std::make_shared<detail::FutureOutcome<T>>();
            // Set before the task starts, because run() compares against it and may finish without
            // ever waiting.
            _outcome = outcome;
            try {
                // The lambda below captures locals by reference, so it has to be called before
                // buildValue() returns; run() takes its own copies as parameters for the time
                // after that.
                const Lifetime::Token containerAlive = this->container().lifetime();
                startDetached(
                    containerAlive, [&] { return run(_build(ref), outcome, containerAlive, this); },
                    this->origin().logName());
            } catch (...) {
                // The build function threw before it had a task.
                outcome->error = std::current_exception();
                outcome->done = true;
            }
            // Gives loading for a build that still waits, but data or the error at once for one
            // that has already ended.
            this->storeValue(detail::asyncValueOf(*outcome));
        }
        void dropValue() override {
            this->clearValue();
            // A running build goes on and settles only its own outcome.
            _outcome.reset();
        }

    private:
        // Static, so that the element is reached only through self, after the checks that allow
        // it.
        static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<detail::FutureOutcome<T>> outcome,
                                     Lifetime::Token alive, Element* self) {
            try {
                outcome->value.emplace(co_await std::move(task));
            } catch (...) {
                outcome->error = std::current_exception();
            }
            // Set only after value or error is in place, since asyncValueOf() reads them as soon
            // as done is true.
            outcome->done = true;
            // Listeners hear of the result before the awaiters resume; a
            // throwing listener must not leave the awaiters waiting.
            std::exception_ptr listenerError;
            try {
                // The token is tested before self is touched. After a drop or a rebuild _outcome
                // is null or another object, so a late result can't overwrite a newer value.
                if (alive && self->_outcome == outcome) self->setValue(detail::asyncValueOf(*outcome));
            } catch (...) {
                listenerError = std::current_exception();
            }
            outcome->resumeWaiters();
            if (listenerError) std::rethrow_exception(listenerError);
        }

        Build _build;
        std::shared_ptr<detail::FutureOutcome<T>> _outcome;
    };

    FutureProvider(std::string name, Build build, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), _build(std::move(build)) {}

    static const Value& expose(const Value& value) { return value; }

    std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                               const ProviderBase& origin) const override {
        return std::make_unique<Element>(container, origin, _build);
    }

    ProviderOverride overrideWith(Build build) const {
        return {this, std::make_shared<FutureProvider>(name(), std::move(build), autoDispose())};
    }
    ProviderOverride overrideWithValue(T value) const {
        // Never waits, and copies the captured value out, so a rebuild gives the same data again.
        return overrideWith([value = std::move(value)](Ref&) -> QCoro::Task<T> { co_return value; });
    }

private:
    Build _build;
};

template <typename T>
QCoro::Task<T> ProviderContainer::future(const FutureProvider<T>& provider) {
    auto& element = this->element(provider);
    auto outcome = element.outcome();
    // An element nobody watches would otherwise stay after this one use; the local outcome keeps
    // the result available if the check drops it.
    if (provider.autoDispose() && !element.hasWatchers()) scheduleDisposeCheck(element);
    return detail::awaitOutcome(std::move(outcome));
}

}  // namespace tovra
