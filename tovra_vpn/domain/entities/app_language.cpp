/*
 * Looks up a language's code, names, flag and text direction in a generated table, and picks a
 * language from a code or a device locale. A language holds only its value; row() uses that as the
 * position in kRows, so enumerators and rows must stay in the same order. Both fromDeviceLocale
 * overloads reduce the locale to a language code and hand it to fromCode, with English as the
 * fallback.
 */
#include "tovra_vpn/domain/entities/app_language.h"

#include "tovra_vpn/domain/gen/app_language_rows.h"

#include <utility>

namespace tovra {

namespace {

using app_language_rows::kRows;
// A missing row would let row() read past the table, so a count mismatch stops the build; the
// order of rows is not checked here.
static_assert(kRows.size() == AppLanguage::kCount);

// Deprecated two-letter language subtags of the IANA registry. The
// three-letter ones all map to languages we do not offer.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDeprecated = {{
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
}};

template <std::size_t... I>
constexpr std::array<AppLanguage, sizeof...(I)> valuesInOrder(std::index_sequence<I...>) {
    return {AppLanguage(static_cast<AppLanguage::Value>(I))...};
}

const app_language_rows::Row& row(AppLanguage language) {
    return kRows[static_cast<std::size_t>(language.index())];
}

}  // namespace

std::string_view AppLanguage::name() const { return row(*this).code; }
std::string_view AppLanguage::code() const { return row(*this).code; }
std::string_view AppLanguage::nativeName() const { return row(*this).nativeName; }
std::string_view AppLanguage::flag() const { return row(*this).flag; }
TextDirection AppLanguage::textDirection() const { return row(*this).direction; }
bool AppLanguage::flagFillsCircle() const { return row(*this).fillsCircle; }

std::string AppLanguage::flagAsset() const { return "assets/flags_circle/" + std::string(flag()) + ".webp"; }

QLocale AppLanguage::locale() const { return QLocale(QString::fromUtf8(code().data(), static_cast<qsizetype>(code().size()))); }

std::string AppLanguage::toString() const { return "AppLanguage." + std::string(name()); }

const std::array<AppLanguage, AppLanguage::kCount>& AppLanguage::values() {
    static constexpr std::array<AppLanguage, kCount> all = valuesInOrder(std::make_index_sequence<kCount>());
    return all;
}

std::optional<AppLanguage> AppLanguage::fromCode(std::optional<std::string_view> code) {
    if (!code || code->empty()) return std::nullopt;
    for (AppLanguage language : values())
        if (language.code() == *code) return language;
    return std::nullopt;
}

AppLanguage AppLanguage::fromDeviceLocale(std::string_view localeName) {
    // Without a separator the position is npos and substr keeps the whole name.
    std::string_view language = localeName.substr(0, localeName.find_first_of("_-.@"));
    // "iw_IL" is cut to "iw" and becomes "he"; no replacement is itself a deprecated code, so one
    // pass is enough.
    for (const auto& [old, current] : kDeprecated)
        if (language == old) language = current;
    return fromCode(language).value_or(en);
}

AppLanguage AppLanguage::fromDeviceLocale(const QLocale& locale) {
    const std::string name = locale.name().toStdString();
    return fromDeviceLocale(std::string_view(name));
}

}  // namespace tovra
