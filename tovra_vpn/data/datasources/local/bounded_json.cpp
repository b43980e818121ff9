#include "data/datasources/local/bounded_json.h"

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
        Level& level = m_levels.back();
        auto& members = level.container->get_ref<Json::object_t&>();
        const auto [found, added] = level.index.try_emplace(name, members.size());
        if (added) members.emplace_back(std::move(name), nullptr);
        m_member = &(members.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        m_failed = true;
        return false;
    }

    bool failed() const { return m_failed; }
    Json take() { return std::move(m_root); }

private:
    struct Level {
        Json* container;
        // Member name -> position; objects only.
        std::unordered_map<std::string, std::size_t> index;
    };

    // Puts a finished value where the parser is; gives where it went.
    Json* put(Json value) {
        if (m_levels.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json* container = m_levels.back().container;
        if (container->is_array()) {
            auto& items = container->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *m_member = std::move(value);
        return m_member;
    }
    bool place(Json value) {
        put(std::move(value));
        return true;
    }
    bool open(Json empty) {
        if (m_levels.size() >= static_cast<std::size_t>(kMaxStoredJsonDepth)) {
            m_failed = true;
            return false;
        }
        m_levels.push_back({put(std::move(empty)), {}});
        return true;
    }
    bool close() {
        m_levels.pop_back();
        return true;
    }

    Json m_root;
    std::vector<Level> m_levels;
    Json* m_member = nullptr;
    bool m_failed = false;
};

}  // namespace

Json parseBoundedJson(std::string_view text) {
    BoundedBuilder builder;
    const bool complete = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (!complete || builder.failed()) return Json(Json::value_t::discarded);
    return builder.take();
}

}  // namespace tovra
