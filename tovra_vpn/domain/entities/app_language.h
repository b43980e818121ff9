#pragma once

#include "tovra_vpn/domain/entities/text_direction.h"
#include "tovra_vpn/domain/gen/app_language_values.h"

#include <QLocale>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// The interface languages, in the order the language list shows them. The
// values (ru, en, ...) and kCount are made from tovra_vpn/l10n/languages.json.
class AppLanguage : public AppLanguageValues {
public:
    constexpr AppLanguage(Value value) : _value(value) {}  // NOLINT: implicit like an enumeration

    constexpr Value value() const { return _value; }
    constexpr int index() const { return static_cast<int>(_value); }
    std::string_view name() const;  // the value's name, equal to its code
    std::string_view code() const;
    std::string_view nativeName() const;
    std::string_view flag() const;
    TextDirection textDirection() const;
    // The circular flag is drawn edge to edge, without the white ring.
    bool flagFillsCircle() const;
    // "assets/flags_circle/<flag>.webp"
    std::string flagAsset() const;
    // A locale of the code alone.
    QLocale locale() const;
    // "AppLanguage.ru"
    std::string toString() const;

    static const std::array<AppLanguage, kCount>& values();
    // Exact, case-sensitive code match; nothing for nothing or "".
    static std::optional<AppLanguage> fromCode(std::optional<std::string_view> code);
    // The locale's language subtag with deprecated codes replaced ("in" -> "id"),
    // English when no language matches. Accepts "id", "in_ID", "pt-BR".
    static AppLanguage fromDeviceLocale(std::string_view localeName);
    static AppLanguage fromDeviceLocale(const QLocale& locale);

    friend constexpr bool operator==(AppLanguage a, AppLanguage b) { return a._value == b._value; }

private:
    Value _value;
};

}  // namespace tovra
