/*
 * Hands out one provider per argument, the same object for the same argument, because the
 * container finds values by provider address. A call looks the argument up in an ordered map, so
 * Arg needs an ordering, and makes the member on a miss. The returned reference stays valid while
 * the family lives.
 */
#pragma once

#include "tovra_vpn/presentation/providers/framework/provider_base.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

namespace tovra {

class Ref;

// One provider of kind P per argument; each distinct argument has its own
// value. Members are made on first use and live as long as the family.
template <typename P, typename Arg>
class ProviderFamily {
public:
    using Build = std::function<typename P::BuildResult(Ref&, const Arg&)>;

    ProviderFamily(std::string name, Build build, bool autoDispose = false)
        : _name(std::move(name)), _build(std::move(build)), _autoDispose(autoDispose) {}
    ProviderFamily(const ProviderFamily&) = delete;
    ProviderFamily& operator=(const ProviderFamily&) = delete;

    const P& operator()(const Arg& argument) const {
        auto found = _members.find(argument);
        if (found == _members.end()) {
            auto build = _build;
            // The lambda holds its own copies of the build function and the argument, since
            // `argument` may refer to a caller's temporary.
            auto member = std::make_unique<P>(
                memberName(argument), [build, argument](Ref& ref) { return build(ref, argument); }, _autoDispose);
            member->_logName = _name;
            found = _members.emplace(argument, std::move(member)).first;
        }
        return *found->second;
    }

    const std::string& name() const { return _name; }

private:
    // With the family name "server", 7 gives "server(7)"; an argument neither convertible to a
    // string nor arithmetic gives plain "server" for every member.
    std::string memberName(const Arg& argument) const {
        if constexpr (std::is_convertible_v<const Arg&, std::string>) {
            return _name + "(" + std::string(argument) + ")";
        } else if constexpr (std::is_arithmetic_v<Arg>) {
            return _name + "(" + std::to_string(argument) + ")";
        } else {
            return _name;
        }
    }

    std::string _name;
    Build _build;
    bool _autoDispose;
    mutable std::map<Arg, std::unique_ptr<P>> _members;
};

}  // namespace tovra
