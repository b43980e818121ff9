#pragma once

#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <functional>
#include <string>

namespace tovra {

// A plain provider: one value from its build function, built again when a
// provider it watches changes. Listeners hear of a rebuilt value only when
// it differs (by ==, where T has it).
template <typename T>
class Provider final : public ProviderBase {
public:
    using Value = T;
    using Exposed = T;
    using BuildResult = T;
    using Build = std::function<T(Ref&)>;

    class Element final : public detail::ValueElement<T> {
    public:
        Element(ProviderContainer& container, const ProviderBase& origin, Build build)
            : detail::ValueElement<T>(container, origin), _build(std::move(build)) {}

    protected:
        void buildValue(Ref& ref) override { this->storeValue(_build(ref)); }
        void dropValue() override { this->clearValue(); }

    private:
        Build _build;
    };

    Provider(std::string name, Build build, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), _build(std::move(build)) {}

    static const T& expose(const T& value) { return value; }

    std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                               const ProviderBase& origin) const override {
        return std::make_unique<Element>(container, origin, _build);
    }

    ProviderOverride overrideWith(Build build) const {
        return {this, std::make_shared<Provider>(name(), std::move(build), autoDispose())};
    }
    ProviderOverride overrideWithValue(T value) const {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

private:
    Build _build;
};

}  // namespace tovra
