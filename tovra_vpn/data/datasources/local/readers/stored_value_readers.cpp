/*
 * Turns values as the store holds them into the type a reader asks for. The stored JSON type is
 * judged first, then a text is interpreted, and `convert` tells the caller to write the result
 * back in its new type. Texts that hold JSON are parsed by parseBoundedJson, so its depth limit
 * covers them. A value that does not fit gives nullopt.
 */
#include "tovra_vpn/data/datasources/local/readers/stored_value_readers.h"

#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tovra::stored_value_readers {

namespace {

using Json = nlohmann::ordered_json;

// A text item is taken raw, since compact() would add quotes: ["a", 1, {"b":2}] gives a, 1 and
// {"b":2}.
std::string itemText(const Json& item) { return item.is_string() ? item.get<std::string>() : compact(item); }

std::vector<std::string> itemTexts(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(itemText(item));
    return out;
}

std::vector<std::string> splitLoose(const std::string& text) {
    std::vector<std::string> out;
    static const QRegularExpression separators("[,\n]");
    const QStringList parts = QString::fromStdString(text).split(separators);
    for (const QString& part : parts) {
        const QString trimmed = part.trimmed();
        // Blank parts are dropped: "a, ,b" gives a and b, and a text of separators alone gives an
        // empty list.
        if (!trimmed.isEmpty()) out.push_back(trimmed.toStdString());
    }
    return out;
}

std::optional<Json> parse(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto decoded = parseBoundedJson(*text);
    if (decoded.is_discarded()) return std::nullopt;
    return decoded;
}

}  // namespace

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> textOf(const Json& stored) {
    if (stored.is_string()) return stored.get<std::string>();
    // An object falls through to compact(), so an entry stored as a real object can still be read
    // by jsonObjectOf through its text.
    if (stored.is_array() || stored.is_null()) return std::nullopt;
    return compact(stored);
}

std::optional<bool> boolOf(const Json& stored, bool& convert) {
    convert = false;
    if (stored.is_boolean()) return stored.get<bool>();
    std::optional<bool> result;
    if (stored.is_string()) {
        const QString text = QString::fromStdString(stored.get<std::string>()).trimmed().toLower();
        if (text == "true" || text == "1") result = true;
        if (text == "false" || text == "0") result = false;
    } else if (stored.is_number_integer()) {
        // Zero is false and any other integer, such as 2 or -1, is true, whereas the text "2"
        // gives nothing. A fraction such as 1.0 is not an integer here and gives nothing either.
        result = !(stored.is_number_unsigned() ? stored.get<std::uint64_t>() == 0 : stored.get<std::int64_t>() == 0);
    }
    // Set only together with a result, so a caller may dereference the result whenever `convert`
    // is true.
    convert = result.has_value();
    return result;
}

std::optional<std::vector<std::string>> stringListOf(const Json& stored, bool& convert) {
    convert = false;
    if (stored.is_array()) return itemTexts(stored);
    if (!stored.is_string()) return std::nullopt;
    const std::string text = stored.get<std::string>();
    const auto decoded = parseBoundedJson(text);
    convert = true;
    // `a, b` is not JSON and is split into two items; an empty text also ends here and becomes an
    // empty list.
    if (decoded.is_discarded()) return splitLoose(text);
    if (decoded.is_array()) return itemTexts(decoded);
    // Valid JSON of another shape stays one item in its raw form: the text 42 gives "42", and a
    // quoted JSON string keeps its quotes.
    return std::vector<std::string>{text};
}

std::optional<Json> jsonObjectOf(const std::optional<std::string>& text) {
    auto decoded = parse(text);
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

std::optional<std::vector<Json>> jsonObjectListOf(const std::optional<std::string>& text) {
    auto decoded = parse(text);
    if (!decoded || !decoded->is_array()) return std::nullopt;
    std::vector<Json> objects;
    for (auto& item : *decoded) {
        // One item of another type refuses the whole list, so a caller is not handed a shortened
        // one.
        if (!item.is_object()) return std::nullopt;
        objects.push_back(std::move(item));
    }
    return objects;
}

}  // namespace tovra::stored_value_readers
