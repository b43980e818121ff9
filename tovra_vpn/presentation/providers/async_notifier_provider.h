/*
 * Connects an asynchronous state holder to the provider container. The element creates the holder
 * once, listens to it and starts its build; later states of the holder flow through the listener
 * into the element's value. A rebuild starts the build again on the same holder, and the holder is
 * released when an auto-dispose element drops its value outside a rebuild or when the element is
 * destroyed.
 */
#pragma once

#include "tovra_vpn/presentation/providers/async_notifier.h"
#include "tovra_vpn/presentation/providers/provider_container.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovra {

// A provider of an asynchronous state holder N (an AsyncNotifier). Watching
// gives the holder's AsyncValue; notifier() gives the holder. Invalidating
// runs the build again on the same holder object, so what the holder
// remembers (a retry already made, say) lasts as long as its entry; only an
// auto-dispose provider that nothing watches lets its holder go.
template <typename N>
class AsyncNotifierProvider final : public ProviderBase {
public:
    using State = typename N::State;
    using Value = std::shared_ptr<const State>;
    using Exposed = State;
    using BuildResult = std::shared_ptr<N>;
    // Makes the holder; its build runs afterwards.
    using Build = std::function<std::shared_ptr<N>(Ref&)>;

    class Element final : public detail::ValueElement<Value> {
    public:
        Element(ProviderContainer& container, const ProviderBase& origin, Build create)
            : detail::ValueElement<Value>(container, origin), _create(std::move(create)) {}
        ~Element() override { releaseHolder(); }

        // The reference is valid only while the element keeps its holder; ensureBuilt() comes
        // first because _notifier is empty until the first build.
        N& notifier() {
            this->ensureBuilt();
            return *_notifier;
        }

    protected:
        void buildValue(Ref& ref) override {
            // True on the first build and after a release; a rebuild finds the holder still there
            // and skips creation and listening.
            if (!_notifier) {
                auto notifier = _create(ref);
                // Checked before _notifier is assigned, so a failed creation leaves the element
                // without a holder and the next build tries again.
                if (!notifier) throw std::logic_error("provider " + this->origin().logName() + " built no holder");
                _notifier = std::move(notifier);
                // Listening starts before the build, so a state the holder sets while building is
                // forwarded too. The callback holds a bare this, which is why releaseHolder() must
                // remove it.
                _forward = _notifier->addPtrListener(
                    [this](const Value&, const Value& next) { this->setValue(next); });
            }
            _notifier->_startBuild(ref, this->origin().logName());
            // Stores whatever state the holder has right after the start; a result that comes
            // later arrives through the listener.
            this->storeValue(_notifier->statePtr());
        }
        void dropValue() override {
            this->clearValue();
            // While _rebuilding is set the value goes but the holder stays, as the coming build
            // needs it and what it remembers.
            if (!_rebuilding && this->origin().autoDispose()) releaseHolder();
        }
        void rebuild() override {
            _rebuilding = true;
            try {
                detail::ValueElement<Value>::rebuild();
            } catch (...) {
                // The flag is cleared on a throw as well; left set, it would keep dropValue() from
                // ever releasing the holder.
                _rebuilding = false;
                throw;
            }
            _rebuilding = false;
        }

    private:
        void releaseHolder() {
            // The member is emptied first, so a second call, such as the destructor's after
            // dropValue(), does nothing. The listener goes before dispose(), so nothing the holder
            // does while shutting down reaches this element.
            if (auto notifier = std::exchange(_notifier, nullptr)) {
                notifier->removeListener(_forward);
                notifier->dispose();
            }
        }

        Build _create;
        std::shared_ptr<N> _notifier;
        // Means something only while _notifier is set.
        typename N::ListenerId _forward = 0;
        bool _rebuilding = false;
    };

    AsyncNotifierProvider(std::string name, Build create, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), _create(std::move(create)) {}

    // The pointer must not be null: watchers get a reference to the state itself.
    static const State& expose(const Value& value) { return *value; }

    std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                               const ProviderBase& origin) const override {
        return std::make_unique<Element>(container, origin, _create);
    }

    ProviderOverride overrideWith(Build create) const {
        // The replacement keeps the name and the auto-dispose choice; only the way the holder is
        // made differs.
        return {this, std::make_shared<AsyncNotifierProvider>(name(), std::move(create), autoDispose())};
    }

private:
    Build _create;
};

template <typename N>
N& ProviderContainer::notifier(const AsyncNotifierProvider<N>& provider) {
    auto& element = this->element(provider);
    N& holder = element.notifier();
    // Reading the holder adds no watcher, so without this check an auto-dispose entry built just
    // for this call would have no later event to let it go.
    if (provider.autoDispose() && !element.hasWatchers()) scheduleDisposeCheck(element);
    return holder;
}

}  // namespace tovra
