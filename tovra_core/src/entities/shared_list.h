#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tovra {

namespace shared_lists {
// Where the last copy of a long list lets go of it: `release(free)` runs
// `free` there. Unset, or before it is set, a list is freed at once. The
// client sets it at start to its thread pool: freeing a key of many
// thousand servers takes tens of milliseconds, and the copy let go last is
// often a screen's or a step's on the loop.
using Release = void (*)(std::function<void()> free);
void setLongListRelease(Release release);
Release longListRelease();
// A list of at least this many items is long.
inline constexpr std::size_t kLongList = 1000;
}  // namespace shared_lists

// A list with value semantics whose copies share one vector until one of
// them is changed (copy on write). A key's servers can run to tens of
// thousands, and the same key lives in the repository, the keys holder and
// the screens at once: copying it then copies one pointer. A shared vector
// is never changed, so copies may be read on any thread; changing a copy
// gives that copy a vector of its own first.
template <typename T>
class SharedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_reference = const T&;
    using reference = const T&;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;

    SharedList() = default;
    // Implicit, so a vector goes wherever a list is expected.
    SharedList(std::vector<T> items) { adopt(std::move(items)); }
    SharedList(std::initializer_list<T> items) { adopt(std::vector<T>(items)); }

    const std::vector<T>& items() const noexcept { return _items ? *_items : none(); }
    operator const std::vector<T>&() const noexcept { return items(); }
    // The shared vector itself (null for an empty list), to share it further
    // or to see whether two lists share one.
    std::shared_ptr<const std::vector<T>> shared() const noexcept { return _items; }

    const_iterator begin() const noexcept { return items().begin(); }
    const_iterator end() const noexcept { return items().end(); }
    size_type size() const noexcept { return _items ? _items->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    const T& operator[](size_type i) const { return (*_items)[i]; }
    const T& at(size_type i) const { return items().at(i); }
    const T& front() const { return _items->front(); }
    const T& back() const { return _items->back(); }

    void push_back(T item) { edit().push_back(std::move(item)); }
    template <typename... A>
    T& emplace_back(A&&... args) {
        return edit().emplace_back(std::forward<A>(args)...);
    }
    void reserve(size_type n) { edit().reserve(n); }
    void clear() noexcept { _items.reset(); }

    // The vector as a value: moved out when no other list shares it.
    std::vector<T> take() && {
        auto held = std::move(_items);
        if (!held) return {};
        if (held.use_count() == 1) return std::move(const_cast<std::vector<T>&>(*held));
        return *held;
    }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a._items == b._items || a.items() == b.items();
    }
    friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.items() == b; }

private:
    static const std::vector<T>& none() noexcept {
        static const std::vector<T> nothing;
        return nothing;
    }
    // Frees a long vector where shared_lists::longListRelease says.
    struct Free {
        void operator()(std::vector<T>* items) const {
            const shared_lists::Release release =
                items->size() >= shared_lists::kLongList ? shared_lists::longListRelease() : nullptr;
            if (!release) {
                delete items;
                return;
            }
            release([items] { delete items; });
        }
    };
    // Made non-const, so that a list that holds the only reference may
    // change it or move it out.
    static std::shared_ptr<std::vector<T>> made(std::vector<T> items) {
        return std::shared_ptr<std::vector<T>>(new std::vector<T>(std::move(items)), Free{});
    }
    void adopt(std::vector<T> items) {
        if (!items.empty()) _items = made(std::move(items));
    }
    // The vector to change: a copy of its own when another list shares it.
    std::vector<T>& edit() {
        if (!_items) {
            _items = made({});
        } else if (_items.use_count() != 1) {
            _items = made(*_items);
        }
        return const_cast<std::vector<T>&>(*_items);
    }

    std::shared_ptr<const std::vector<T>> _items;
};

}  // namespace tovra
