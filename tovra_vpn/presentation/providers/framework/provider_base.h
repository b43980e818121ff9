#pragma once

#include <memory>
#include <string>

namespace tovra {

class ProviderContainer;
template <typename P, typename Arg>
class ProviderFamily;
namespace detail {
class ProviderElementBase;
}

// A provider: a named, immutable description of how to build one value.
// Providers are identified by their address; the container builds each
// value on first use and keeps it.
class ProviderBase {
public:
    ProviderBase(std::string name, bool autoDispose)
        : _name(std::move(name)), _logName(_name), _autoDispose(autoDispose) {}
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    const std::string& name() const { return _name; }
    // The name for the log and error texts. A family member's argument (a
    // subscription token, say) stays out of it: only the family is named.
    const std::string& logName() const { return _logName; }
    // Dropped as soon as nothing watches it; built again on the next use.
    bool autoDispose() const { return _autoDispose; }

    // `origin` is the provider the element stands for (differs under an override).
    virtual std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                                       const ProviderBase& origin) const = 0;

private:
    template <typename P, typename Arg>
    friend class ProviderFamily;

    std::string _name;
    std::string _logName;
    bool _autoDispose;
};

}  // namespace tovra
