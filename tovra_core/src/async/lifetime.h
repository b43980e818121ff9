#pragma once

#include <memory>
#include <utility>

namespace tovra {

// How long an owner lives, for work it started that resumes later. The owner
// keeps a Lifetime as a member (or ends it first thing in its destructor);
// its work keeps a Token and asks it after every wait before touching the
// owner. A token never keeps the owner alive.
class Lifetime {
public:
    class Token {
    public:
        // A token of no owner: never alive.
        Token() = default;
        bool alive() const { return !_owner.expired(); }
        explicit operator bool() const { return alive(); }

    private:
        friend class Lifetime;
        explicit Token(std::weak_ptr<const void> owner) : _owner(std::move(owner)) {}

        std::weak_ptr<const void> _owner;
    };

    Lifetime() = default;
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // Every token says gone from now on; for owners that end before their members do.
    void end() { _alive.reset(); }
    bool alive() const { return _alive != nullptr; }
    Token token() const { return Token(_alive); }

private:
    std::shared_ptr<const int> _alive = std::make_shared<const int>(0);
};

}  // namespace tovra
