/*
 * Turns JSON text into an ordered document in one pass, giving a discarded value on a syntax error
 * or too much nesting. The parser's events drive a builder that keeps a stack of open containers:
 * a value goes into the innermost one, or becomes the root when none is open. Containers are
 * attached when they open and filled in place, so closing one only pops the stack.
 */
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovra {

namespace {

using Json = nlohmann::ordered_json;

// Builds the document from the parser's events, as the library's own builder
// does, but refuses a level too deep at once and finds repeated member names
// through an index instead of searching every object it grows.
class BoundedBuilder {
public:
    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return place(Json(value)); }
    bool string(Json::string_t& value) { return place(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& name) {
        Level& level = _levels.back();
        auto& members = level.container->get_ref<Json::object_t&>();
        // A repeated name keeps its first position and takes the last value: {"a":1,"b":2,"a":3}
        // finds "a" at 0 again and ends as {"a":3,"b":2}. The index copies the name, so it can
        // still be moved below.
        const auto [found, added] = level.index.try_emplace(name, members.size());
        if (added) members.emplace_back(std::move(name), nullptr);
        // Good only until this object grows; the value that follows is stored before the next key
        // arrives.
        _member = &(members.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        _failed = true;
        return false;
    }

    bool failed() const { return _failed; }
    Json take() { return std::move(_root); }

private:
    struct Level {
        Json* container;
        // Member name -> position; objects only.
        std::unordered_map<std::string, std::size_t> index;
    };

    // Puts a finished value where the parser is; gives where it went.
    Json* put(Json value) {
        if (_levels.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Json* container = _levels.back().container;
        if (container->is_array()) {
            auto& items = container->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *_member = std::move(value);
        return _member;
    }
    bool place(Json value) {
        put(std::move(value));
        return true;
    }
    bool open(Json empty) {
        // Checked before the push: 64 containers may be open at once, the 65th is refused.
        if (_levels.size() >= static_cast<std::size_t>(kMaxStoredJsonDepth)) {
            _failed = true;
            return false;
        }
        // The stored pointer stays valid because a parent gains no elements while its child is
        // open.
        _levels.push_back({put(std::move(empty)), {}});
        return true;
    }
    bool close() {
        _levels.pop_back();
        return true;
    }

    Json _root;
    std::vector<Level> _levels;
    Json* _member = nullptr;
    bool _failed = false;
};

}  // namespace

Json parseBoundedJson(std::string_view text) {
    BoundedBuilder builder;
    // The final true makes the parser reject anything but whitespace after the document.
    const bool complete = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (!complete || builder.failed()) return Json(Json::value_t::discarded);
    return builder.take();
}

}  // namespace tovra
