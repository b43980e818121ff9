#include "tovra_vpn/domain/entities/app_language.h"

#include <utility>

namespace tovra {

namespace {

struct LanguageRow {
    std::string_view code;
    std::string_view nativeName;
    std::string_view flag;
    TextDirection direction;
    bool fillsCircle;
};

constexpr auto L = TextDirection::leftToRight;
constexpr auto R = TextDirection::rightToLeft;

constexpr std::array<LanguageRow, AppLanguage::kCount> kRows = {{
    {"ru", "Русский", "Russia", L, false},
    {"en", "English", "UnitedKingdom", L, false},
    {"uk", "Українська", "Ukraine", L, false},
    {"ar", "العربية", "SaudiArabia", R, true},
    {"zh", "中文", "China", L, false},
    {"hi", "हिंदी", "India", L, false},
    {"es", "Español (Internacional)", "Spain", L, false},
    {"pt", "Português (Pt-BR)", "Brazil", L, false},
    {"id", "Bahasa Indonesia", "Indonesia", L, false},
    {"fr", "Français", "France", L, false},
    {"ja", "日本語", "Japan", L, false},
    {"de", "Deutsch", "Germany", L, false},
    {"vi", "Tiếng Việt", "Vietnam", L, false},
    {"ko", "한국어", "SouthKorea", L, false},
    {"tr", "Türkçe", "Turkey", L, false},
    {"fa", "فارسی", "Iran", R, true},
    {"ms", "Bahasa Melayu", "Malaysia", L, false},
    {"my", "မြန်မာ", "Myanmar", L, true},
}};

// Deprecated two-letter language subtags of the IANA registry. The
// three-letter ones all map to languages we do not offer.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDeprecated = {{
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
}};

const LanguageRow& row(AppLanguage language) { return kRows[static_cast<std::size_t>(language.index())]; }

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
    static const std::array<AppLanguage, kCount> all = {ru, en, uk, ar, zh, hi, es, pt, id, fr, ja, de, vi, ko, tr, fa, ms, my};
    return all;
}

std::optional<AppLanguage> AppLanguage::fromCode(std::optional<std::string_view> code) {
    if (!code || code->empty()) return std::nullopt;
    for (AppLanguage language : values())
        if (language.code() == *code) return language;
    return std::nullopt;
}

AppLanguage AppLanguage::fromDeviceLocale(std::string_view localeName) {
    std::string_view language = localeName.substr(0, localeName.find_first_of("_-.@"));
    for (const auto& [old, current] : kDeprecated)
        if (language == old) language = current;
    return fromCode(language).value_or(en);
}

AppLanguage AppLanguage::fromDeviceLocale(const QLocale& locale) {
    const std::string name = locale.name().toStdString();
    return fromDeviceLocale(std::string_view(name));
}

}  // namespace tovra
