/*
 * Holds the optional mode, path and host of an xhttp transport as one comparable value. The fields
 * live in a nested aggregate, so a caller can fill them by name and hand them over in one move.
 */
#pragma once

#include "entities/value_field.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace tovra {

// Transport parameters of an xhttp server.
class XhttpParams {
public:
    // An absent field and an empty text are different states: they compare unequal.
    struct Fields {
        std::optional<std::string> mode{};
        std::optional<std::string> path{};
        std::optional<std::string> host{};
        bool operator==(const Fields&) const = default;
    };

    XhttpParams() = default;
    explicit XhttpParams(Fields fields) : _f(std::move(fields)) {}

    TOVRA_VALUE_FIELD(std::optional<std::string>, mode, Mode)
    TOVRA_VALUE_FIELD(std::optional<std::string>, path, Path)
    TOVRA_VALUE_FIELD(std::optional<std::string>, host, Host)

    // Throws JsonFormatError when the value breaks the JSON form.
    static XhttpParams fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    std::string toString() const;
    std::size_t hash() const;
    // Compares `_f` member by member through Fields.
    bool operator==(const XhttpParams&) const = default;

private:
    Fields _f;
};

}  // namespace tovra
