/*
 * Turns one build function that takes an argument into a set of ordinary providers, looked up in a
 * map by argument. The same argument gives the same provider object each time, which matters
 * because a container keys its values by the provider's address.
 */
#pragma once

#include "presentation/providers/provider_base.h"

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
        : m_name(std::move(name)), m_build(std::move(build)), m_autoDispose(autoDispose) {}
    ProviderFamily(const ProviderFamily&) = delete;
    ProviderFamily& operator=(const ProviderFamily&) = delete;

    // May insert although const, hence the mutable map. The returned reference stays good as the
    // map grows, since each member sits behind its own pointer.
    const P& operator()(const Arg& argument) const {
        auto found = m_members.find(argument);
        if (found == m_members.end()) {
            // The member captures copies of the build function and the argument, so it refers
            // neither to the family nor to the caller's object.
            auto build = m_build;
            auto member = std::make_unique<P>(
                memberName(argument), [build, argument](Ref& ref) { return build(ref, argument); }, m_autoDispose);
            member->m_logName = m_name;
            found = m_members.emplace(argument, std::move(member)).first;
        }
        return *found->second;
    }

    const std::string& name() const { return m_name; }

private:
    // With the name "icon", the argument "a" gives "icon(a)" and 7 gives "icon(7)"; other types
    // give plain "icon", so names may repeat.
    std::string memberName(const Arg& argument) const {
        if constexpr (std::is_convertible_v<const Arg&, std::string>) {
            return m_name + "(" + std::string(argument) + ")";
        } else if constexpr (std::is_arithmetic_v<Arg>) {
            return m_name + "(" + std::to_string(argument) + ")";
        } else {
            return m_name;
        }
    }

    std::string m_name;
    Build m_build;
    bool m_autoDispose;
    mutable std::map<Arg, std::unique_ptr<P>> m_members;
};

}  // namespace tovra
