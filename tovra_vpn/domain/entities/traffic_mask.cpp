/*
 * Reads one item of the backend's mask list into a TrafficMask and works out the title to show for
 * it. tryParse takes its values through traffic_mask_fields, so a blank string counts as absent.
 * titleFor then walks a chain of fallbacks, ending with the name transliterated by _toLatin or a
 * label picked by titleFromSni. The label set and the letter table behind those two are built on
 * first use and only read afterwards.
 */
#include "tovra_vpn/domain/entities/traffic_mask.h"

#include "tovra_vpn/domain/entities/traffic_mask_fields.h"
#include "entities/text_form.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <unordered_set>

namespace tovra {

namespace {

using Json = nlohmann::ordered_json;

// Titles of masks whose names the backend leaves untranslated.
std::optional<std::string> builtInTitle(std::optional<std::int64_t> key) {
    // The automatic mask has no key and so gets no built-in title.
    if (!key) return std::nullopt;
    switch (*key) {
        case 4: return "Telegram";
        case 172: return "Yandex Go";
        case 173: return "Yandex Taxi";
        case 250: return "VK LLC (VKontakte) CDN";
        default: return std::nullopt;
    }
}

// Labels that say nothing about whose server it is: common prefixes and
// domain endings.
const std::unordered_set<QString>& skippedLabels() {
    // Entries must be lower case, because titleFromSni lowers the labels before looking them up
    // here.
    static const std::unordered_set<QString> labels = [] {
        const char* const words[] = {
            "www", "m", "web", "api", "cdn", "static", "img", "media", "mail", "app", "com", "net", "org", "info",
            "biz", "edu", "gov", "mil", "int", "co", "io", "me", "tv", "cc", "xyz", "site", "online", "store", "shop",
            "cloud", "dev", "pro", "live", "space", "top", "fun", "link", "ru", "su", "ua", "by", "kz", "uz", "ge",
            "am", "az", "md", "kg", "tj", "uk", "us", "ca", "mx", "br", "ar", "cl", "pe", "de", "fr", "es", "it",
            "pt", "nl", "be", "ch", "at", "pl", "cz", "sk", "hu", "ro", "bg", "rs", "hr", "si", "gr", "se", "no",
            "fi", "dk", "ie", "is", "ee", "lv", "lt", "tr", "il", "ae", "sa", "qa", "eg", "za", "ng", "ke", "ir",
            "in", "pk", "bd", "lk", "cn", "hk", "tw", "jp", "kr", "sg", "my", "th", "vn", "ph", "id", "au", "nz",
            "рф", "су", "москва", "онлайн", "сайт", "дети"};
        std::unordered_set<QString> set;
        for (const char* word : words) set.insert(QString::fromUtf8(word));
        return set;
    }();
    return labels;
}

// Lower-case Cyrillic letter -> Latin letters.
const std::array<std::pair<char16_t, const char*>, 33>& latinLetters() {
    // Letters outside this table, such as the Ukrainian ones, pass through _toLatin unchanged. The
    // hard and soft signs map to an empty text, which drops them from the result.
    static const std::array<std::pair<char16_t, const char*>, 33> table = {{
        {u'а', "a"},  {u'б', "b"},  {u'в', "v"},    {u'г', "g"},  {u'д', "d"},  {u'е', "e"},  {u'ё', "e"},
        {u'з', "z"},  {u'и', "i"},  {u'й', "y"},    {u'к', "k"},  {u'л', "l"},  {u'м', "m"},  {u'н', "n"},
        {u'о', "o"},  {u'п', "p"},  {u'р', "r"},    {u'с', "s"},  {u'т', "t"},  {u'у', "u"},  {u'ф', "f"},
        {u'ы', "y"},  {u'э', "e"},  {u'ж', "zh"},   {u'х', "kh"}, {u'ц', "ts"}, {u'ч', "ch"}, {u'ш', "sh"},
        {u'щ', "shch"}, {u'ю', "yu"}, {u'я', "ya"}, {u'ъ', ""},   {u'ь', ""},
    }};
    return table;
}

// Null means the letter is not in the table and should be kept; an empty text means it is in the
// table and vanishes. Expects a letter already in lower case.
const char* latinFor(QChar lower) {
    for (const auto& [letter, latin] : latinLetters())
        if (lower.unicode() == letter) return latin;
    return nullptr;
}

// Damaged entries are passed over one by one, so a bad translation costs neither the others nor
// the mask itself.
std::map<std::string, std::string> translationsOf(const Json& item) {
    std::map<std::string, std::string> out;
    const auto found = item.find("translations");
    if (found == item.end() || !found->is_array()) return out;
    for (const Json& entry : *found) {
        if (!entry.is_object()) continue;
        const auto lang = traffic_mask_fields::text(entry, "lang");
        const auto name = traffic_mask_fields::text(entry, "name");
        if (!lang || !name) continue;
        // Codes are stored in lower case, so "EN" and "en" share one slot and the later entry
        // wins. titleFor looks up its argument as given, so callers have to pass lower case.
        out[QString::fromStdString(*lang).toLower().toStdString()] = *name;
    }
    return out;
}

}  // namespace

// Without a server name the key is dropped even when the item has one: {"key": 5, "name": "Auto"}
// becomes a mask with a name only. With a server name, a missing or unreadable key rejects the
// whole item.
std::optional<TrafficMask> TrafficMask::tryParse(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto key = traffic_mask_fields::integer(item, "key");
    auto sni = traffic_mask_fields::text(item, "sni");
    if (!sni) return TrafficMask(std::nullopt, std::nullopt, traffic_mask_fields::text(item, "name"), translationsOf(item));
    if (!key) return std::nullopt;
    return TrafficMask(key, std::move(sni), traffic_mask_fields::text(item, "name"), translationsOf(item));
}

// For key 9, name "Почта" and no translations, "ru" gives "Почта" and "de" gives "Pochta".
std::string TrafficMask::titleFor(std::string_view lang) const {
    if (const auto found = _translations.find(std::string(lang)); found != _translations.end()) return found->second;
    if (lang == "ru" && _name) return *_name;
    if (const auto english = _translations.find("en"); english != _translations.end()) return english->second;
    // Comes before the transliteration, so a key listed there keeps its fixed spelling instead of
    // a letter-by-letter one.
    if (auto builtIn = builtInTitle(_key)) return *builtIn;
    if (_name) return _toLatin(*_name);
    if (_sni) return titleFromSni(*_sni);
    return "";
}

std::string TrafficMask::titleFromSni(std::string_view sni) {
    const QString trimmed = QString::fromUtf8(sni.data(), static_cast<qsizetype>(sni.size())).trimmed();
    const QStringList labels = trimmed.toLower().split(u'.', Qt::SkipEmptyParts);
    if (labels.isEmpty()) return trimmed.toStdString();
    QString chosen = labels.front();
    for (const QString& label : labels) {
        if (!skippedLabels().contains(label)) {
            chosen = label;
            break;
        }
    }
    // Indexing is valid because SkipEmptyParts leaves no empty label.
    chosen[0] = chosen[0].toUpper();
    return chosen.toStdString();
}

std::string TrafficMask::_toLatin(std::string_view text) {
    const QString source = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    static const QRegularExpression cyrillic(QStringLiteral("[а-яё]"), QRegularExpression::CaseInsensitiveOption);
    // Returns the original bytes, without a round trip through UTF-16.
    if (!source.contains(cyrillic)) return std::string(text);
    QString out;
    for (const QChar ch : source) {
        const QChar lower = ch.toLower();
        const char* latin = latinFor(lower);
        if (!latin) {
            out += ch;
            continue;
        }
        QString letters = QString::fromLatin1(latin);
        // Only the first Latin letter takes the capital, so "Щ" becomes "Shch". The emptiness
        // check is needed for a capital hard or soft sign, which has no letter to index.
        if (ch != lower && !letters.isEmpty()) letters[0] = letters[0].toUpper();
        out += letters;
    }
    return out.toStdString();
}

// Leaves the translations out, so two masks that differ only there print the same although they
// compare unequal.
std::string TrafficMask::toString() const {
    return text_form::Builder("TrafficMask").field("key", _key).field("sni", _sni).field("name", _name).str();
}

// Covers the same four fields as operator==, so a field added to the class has to be considered
// here too.
std::size_t TrafficMask::hash() const {
    std::size_t seed = hashing::of(_key);
    hashing::combine(seed, hashing::of(_sni));
    hashing::combine(seed, hashing::of(_name));
    std::size_t translations = 0;
    for (const auto& [lang, name] : _translations) {
        // Language and name are mixed before the entry joins the sum; adding them separately would
        // give the same total when two languages swap their names. The unsigned sum may wrap,
        // which is well defined.
        std::size_t entry = std::hash<std::string>{}(lang);
        hashing::combine(entry, std::hash<std::string>{}(name));
        translations += entry;
    }
    hashing::combine(seed, translations);
    return seed;
}

}  // namespace tovra
