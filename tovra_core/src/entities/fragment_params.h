/*
 * Holds three optional texts as one comparable value that can be read from JSON and written back.
 * The texts sit in a Fields struct, which a caller fills and passes to the constructor.
 */
#pragma once

#include "entities/value_field.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace tovra {

// Fragment settings of an outbound, handed to Xray unchanged.
class FragmentParams {
public:
    struct Fields {
        // Kept as text and not checked here; an unset member differs from an empty string when two
        // values are compared.
        std::optional<std::string> packets{};
        std::optional<std::string> length{};
        std::optional<std::string> interval{};
        bool operator==(const Fields&) const = default;
    };

    FragmentParams() = default;
    explicit FragmentParams(Fields fields) : _f(std::move(fields)) {}

    TOVRA_VALUE_FIELD(std::optional<std::string>, packets, Packets)
    TOVRA_VALUE_FIELD(std::optional<std::string>, length, Length)
    TOVRA_VALUE_FIELD(std::optional<std::string>, interval, Interval)

    // Throws JsonFormatError when the value breaks the JSON form.
    static FragmentParams fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const FragmentParams&) const = default;

private:
    // The only state, so the defaulted equality compares exactly the three texts.
    Fields _f;
};

}  // namespace tovra
