#pragma once

#include <memory>
#include <string>

namespace tovra {

class ProviderContainer;
namespace detail {
class ProviderElementBase;
}

// A provider: a named, immutable description of how to build one value.
// Providers are identified by their address; the container builds each
// value on first use and keeps it.
class ProviderBase {
public:
    ProviderBase(std::string name, bool autoDispose) : m_name(std::move(name)), m_autoDispose(autoDispose) {}
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    const std::string& name() const { return m_name; }
    // Dropped as soon as nothing watches it; built again on the next use.
    bool autoDispose() const { return m_autoDispose; }

    // `origin` is the provider the element stands for (differs under an override).
    virtual std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                                       const ProviderBase& origin) const = 0;

private:
    std::string m_name;
    bool m_autoDispose;
};

}  // namespace tovra
