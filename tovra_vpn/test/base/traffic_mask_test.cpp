// Traffic mask records: reading the backend's items, titles, transliteration.
#include "tovra_vpn/domain/entities/traffic_mask.h"
#include "tovra_vpn/domain/entities/traffic_mask_fields.h"
#include "tovra_vpn/domain/entities/traffic_mask_unavailable.h"
#include "tovra_vpn/domain/entities/user_traffic_mask.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovra {
namespace {

using Json = nlohmann::ordered_json;

// Json::parse throws on malformed text, so a mistyped row ends the test with an exception instead
// of passing as a refused item. A refusal is only what tryParse answers for well-formed JSON.
std::optional<TrafficMask> parse(const char* text) { return TrafficMask::tryParse(Json::parse(text)); }

// The server name decides first. If it is missing, blank or not a string, the item is the
// automatic entry and even a valid key is dropped. If it is there, the key must be a whole number,
// or text holding one, that fits in 64 signed bits, or the whole item is refused.
TEST(TrafficMask, ParseTable) {
    struct Row {
        const char* item;
        // No value means the item is refused. That differs from TrafficMask(), an accepted
        // automatic entry with no field set, which an empty object gives.
        std::optional<TrafficMask> expected;
    };
    // Text keys are trimmed and may carry one sign or a hex prefix: "0x1F" is 1 * 16 + 15 = 31 and
    // "0XfF" is 15 * 16 + 15 = 255. The limits are exact: "9223372036854775808" is one above
    // INT64_MAX and refused, while the same digits with a minus are INT64_MIN and accepted.
    // 18446744073709551615 fits only an unsigned number and must not wrap round to -1.
    const Row rows[] = {
        {R"({"key": 12, "sni": "a.example", "name": "A"})", TrafficMask(12, "a.example", "A")},
        {R"({"key": " 12 ", "sni": "  a.example  ", "name": " A "})", TrafficMask(12, "a.example", "A")},
        {R"({"key": "+12", "sni": "a.example"})", TrafficMask(12, "a.example", std::nullopt)},
        {R"({"key": "-3", "sni": "a.example"})", TrafficMask(-3, "a.example", std::nullopt)},
        {R"({"key": "0x1F", "sni": "a.example"})", TrafficMask(31, "a.example", std::nullopt)},
        {R"({"key": "0XfF", "sni": "a.example"})", TrafficMask(255, "a.example", std::nullopt)},
        {R"({"key": -0, "sni": "a.example", "name": ""})", TrafficMask(0, "a.example", std::nullopt)},
        // A server name without a usable key: dropped.
        {R"({"sni": "a.example", "name": "A"})", std::nullopt},
        {R"({"key": null, "sni": "a.example"})", std::nullopt},
        {R"({"key": 12.5, "sni": "a.example"})", std::nullopt},
        {R"({"key": "12a", "sni": "a.example"})", std::nullopt},
        {R"({"key": "1 2", "sni": "a.example"})", std::nullopt},
        {R"({"key": "0x", "sni": "a.example"})", std::nullopt},
        {R"({"key": "+-1", "sni": "a.example"})", std::nullopt},
        {R"({"key": "", "sni": "a.example"})", std::nullopt},
        {R"({"key": true, "sni": "a.example"})", std::nullopt},
        {R"({"key": "9223372036854775808", "sni": "a.example"})", std::nullopt},
        {R"({"key": 18446744073709551615, "sni": "a.example"})", std::nullopt},
        {R"({"key": "-9223372036854775808", "sni": "a.example"})",
         TrafficMask(INT64_MIN, "a.example", std::nullopt)},
        // No server name: the automatic entry, its key ignored.
        {R"({"key": 5, "name": " Auto "})", TrafficMask(std::nullopt, std::nullopt, "Auto")},
        {R"({"key": 5, "sni": "   ", "name": "Auto"})", TrafficMask(std::nullopt, std::nullopt, "Auto")},
        {R"({"sni": 7})", TrafficMask()},
        {R"({})", TrafficMask()},
        {R"([])", std::nullopt},
        {R"("a.example")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    // EXPECT lets the remaining rows run after a failure, and the item's text in the message tells
    // which one failed.
    for (const Row& row : rows) EXPECT_EQ(parse(row.item), row.expected) << row.item;
}

// Bad translations cost only themselves. An entry with a blank or non-text language or name is
// skipped and its neighbours are kept, and a value that is not an array gives an empty map without
// refusing the mask.
TEST(TrafficMask, TranslationsTable) {
    using Map = std::map<std::string, std::string>;
    struct Row {
        const char* translations;
        Map expected;
    };
    // Languages are trimmed and lowercased before they become map keys, so " EN " is stored as
    // "en". This also makes "en" and "EN" one language, where the later entry wins: "Second"
    // replaces "First".
    const Row rows[] = {
        {R"([{"lang": " EN ", "name": " Video "}, {"lang": "de", "name": "Film"}])", {{"en", "Video"}, {"de", "Film"}}},
        {R"([{"lang": "en", "name": "First"}, {"lang": "EN", "name": "Second"}])", {{"en", "Second"}}},
        {R"([{"lang": "en", "name": "  "}, {"lang": "", "name": "X"}, {"lang": 1, "name": "Y"}, "de", null,
             {"name": "Z"}, {"lang": "fr", "name": "Ok"}])",
         {{"fr", "Ok"}}},
        {R"({"en": "Video"})", {}},
        {R"("en")", {}},
        {R"(null)", {}},
    };
    for (const Row& row : rows) {
        // Nested braces whose inner pairs start with a string build a JSON object. The key and
        // server name are valid in every row, so only the translations can change the result.
        Json item = {{"key", 1}, {"sni", "a.example"}};
        item["translations"] = Json::parse(row.translations);
        const auto mask = TrafficMask::tryParse(item);
        // A failed assert stops here, because the next line dereferences the optional.
        ASSERT_TRUE(mask.has_value()) << row.translations;
        EXPECT_EQ(mask->translations(), row.expected) << row.translations;
    }
    // The automatic entry has no server name and loses its key, but it keeps its translations.
    const auto automatic = parse(R"({"name": "Auto", "translations": [{"lang": "en", "name": "Automatic"}]})");
    ASSERT_TRUE(automatic.has_value());
    EXPECT_EQ(automatic->translations(), (Map{{"en", "Automatic"}}));
}

// Equality works on the cleaned values: a key given as the text "4", a padded server name and
// translations listed in another order still make the same mask with the same hash.
TEST(TrafficMask, EqualityHashAndTextForm) {
    const TrafficMask a(4, "t.example", "Telegram", {{"en", "Telegram"}, {"de", "Telegramm"}});
    const auto reordered = parse(
        R"({"key": "4", "sni": " t.example ", "name": "Telegram",
            "translations": [{"lang": "de", "name": "Telegramm"}, {"lang": "en", "name": "Telegram"}]})");
    ASSERT_TRUE(reordered.has_value());
    EXPECT_EQ(a, *reordered);
    EXPECT_EQ(a.hash(), reordered->hash());

    // Each variant departs from the first mask in one field only, so a field left out of the
    // comparison or the hash shows up as a failure of its own variant.
    const TrafficMask variants[] = {
        TrafficMask(5, "t.example", "Telegram", a.translations()),
        TrafficMask(4, "u.example", "Telegram", a.translations()),
        TrafficMask(4, "t.example", "Other", a.translations()),
        TrafficMask(4, "t.example", "Telegram", {{"en", "Telegram"}}),
        TrafficMask(4, "t.example", "Telegram", {{"en", "Telegram"}, {"de", "Other"}}),
        TrafficMask(std::nullopt, "t.example", "Telegram", a.translations()),
    };
    for (const TrafficMask& variant : variants) {
        EXPECT_NE(a, variant) << variant.toString();
        // Unequal values may share a hash in general. This asks only that these few do not, which
        // a field missing from the hash would break.
        EXPECT_NE(a.hash(), variant.hash()) << variant.toString();
    }
    EXPECT_EQ(a.toString(), "TrafficMask(key: 4, sni: t.example, name: Telegram)");
    EXPECT_EQ(TrafficMask().toString(), "TrafficMask(key: null, sni: null, name: null)");
    EXPECT_EQ(TrafficMaskUnavailable().toString(), "TrafficMaskUnavailable");
    // what() returns a C string, so the texts are compared here and not the pointers.
    EXPECT_STREQ(TrafficMaskUnavailable().what(), "TrafficMaskUnavailable");
}

// For most languages the title is taken in this order: own translation, English translation,
// built-in title for the key, the name in Latin letters, the server name, then empty text. Russian
// takes the untouched name right after its own translation, ahead of English.
TEST(TrafficMask, TitleForTable) {
    using Map = std::map<std::string, std::string>;
    struct Row {
        const char* what;
        TrafficMask mask;
        const char* lang;
        std::string expected;
    };
    // There is no Russian or French here on purpose: "ru" has to fall through to the name and "fr"
    // to English.
    const Map both = {{"de", "Videodienst"}, {"en", "Video service"}};
    // The row for key 172 shows that a built-in title beats the name, as spelling that name letter
    // by letter would give "Yandeks Go".
    const Row rows[] = {
        {"own language first", TrafficMask(9, "v.example", "Видео", both), "de", "Videodienst"},
        {"Russian: the name before English", TrafficMask(9, "v.example", "Видео", both), "ru", "Видео"},
        {"Russian translation beats the name", TrafficMask(9, "v.example", "Видео", {{"ru", "Кино"}}), "ru", "Кино"},
        {"Russian without a name: English", TrafficMask(9, "v.example", std::nullopt, both), "ru", "Video service"},
        {"other language: English", TrafficMask(9, "v.example", "Видео", both), "fr", "Video service"},
        {"English beats the built-in title", TrafficMask(4, "t.example", "Телеграм", {{"en", "TG"}}), "fr", "TG"},
        {"built-in title for 4", TrafficMask(4, "t.example", "Телеграм"), "de", "Telegram"},
        {"built-in title for 172", TrafficMask(172, "g.example", "Яндекс Го"), "en", "Yandex Go"},
        {"built-in title for 173", TrafficMask(173, "t.example", std::nullopt), "en", "Yandex Taxi"},
        {"built-in title for 250", TrafficMask(250, "vk.example", std::nullopt), "en", "VK LLC (VKontakte) CDN"},
        {"the name in Latin letters", TrafficMask(9, "v.example", "Видео Плюс"), "de", "Video Plyus"},
        {"a Latin name unchanged", TrafficMask(9, "v.example", "Video+"), "de", "Video+"},
        {"from the server name", TrafficMask(9, "www.kinopoisk.ru", std::nullopt), "de", "Kinopoisk"},
        {"nothing at all", TrafficMask(), "de", ""},
        {"Russian built-in fallback", TrafficMask(4, "t.example", std::nullopt), "ru", "Telegram"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.mask.titleFor(row.lang), row.expected) << row.what;
}

// The text is trimmed and split at the dots, empty parts are dropped, and common leading parts
// such as "www" or "cdn" are passed over in favour of the first telling one, whose first letter is
// made a capital.
TEST(TrafficMask, TitleFromSniTable) {
    struct Row {
        const char* sni;
        std::string expected;
    };
    const Row rows[] = {
        {"www.example.com", "Example"},
        {"  WWW.Example.COM  ", "Example"},
        {"cdn.static.vk.com", "Vk"},
        {"m.api.cloud.ru", "M"},
        {"www.com", "Www"},
        {"ya.ru", "Ya"},
        {"example", "Example"},
        {"..example..com.", "Example"},
        {"...", "..."},
        {" .. ", ".."},
        {"", ""},
        {"   ", ""},
        {"сайт.москва.рф", "Сайт"},
        {"www.госуслуги.рф", "Госуслуги"},
        {"дети.онлайн", "Дети"},
        {"api.1c.ru", "1c"},
    };
    for (const Row& row : rows) EXPECT_EQ(TrafficMask::titleFromSni(row.sni), row.expected) << row.sni;
}

// Letters are replaced one by one. A capital that becomes several letters keeps only the first one
// large, so "Щука" is Shch + u + k + a, and text all in capitals comes out in mixed case: "ЖХ"
// gives "ZhKh".
TEST(TrafficMask, TransliterationTable) {
    struct Row {
        const char* text;
        std::string expected;
    };
    // The hard and soft signs vanish without a trace: "Объявления" becomes O, b, nothing, ya and
    // so on, "Obyavleniya". Alone they give empty text.
    const Row rows[] = {
        {"абвгдеёзийклмнопрстуфыэ", "abvgdeeziyklmnoprstufye"},
        {"жхцчшщюяъь", "zhkhtschshshchyuya"},
        {"АБВГДЕЁЗИЙКЛМНОПРСТУФЫЭ", "ABVGDEEZIYKLMNOPRSTUFYE"},
        {"ЖХЦЧШЩЮЯ", "ZhKhTsChShShchYuYa"},
        {"Ъ", ""},
        {"Ь", ""},
        {"Щука", "Shchuka"},
        {"Яндекс Такси 2", "Yandeks Taksi 2"},
        {"Объявления", "Obyavleniya"},
        {"Кино-HD: ТВ!", "Kino-HD: TV!"},
        // Letters outside the table stay as they are.
        {"Київ", "Kiїv"},
        {"Ёлка", "Elka"},
        {"Video", "Video"},
        {"Ünïcode", "Ünïcode"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(TrafficMask::_toLatin(row.text), row.expected) << row.text;
}

// Only "auto" can refuse a record, and it must be a real JSON boolean: "true" as text and 1 are
// refused. An unusable key or server name merely becomes empty, where TrafficMask would refuse an
// item for its bad key.
TEST(UserTrafficMask, ParseTable) {
    struct Row {
        const char* body;
        std::optional<UserTrafficMask> expected;
    };
    const Row rows[] = {
        {R"({"key": 3, "sni": "a.example", "auto": false})", UserTrafficMask(3, "a.example", false)},
        {R"({"key": " 0x10 ", "sni": "  a.example ", "auto": true})", UserTrafficMask(16, "a.example", true)},
        {R"({"auto": true})", UserTrafficMask(std::nullopt, std::nullopt, true)},
        {R"({"key": null, "sni": "own.example", "auto": false})", UserTrafficMask(std::nullopt, "own.example", false)},
        {R"({"key": "x", "sni": "  ", "auto": false})", UserTrafficMask(std::nullopt, std::nullopt, false)},
        {R"({"key": 3, "sni": 5, "auto": false})", UserTrafficMask(3, std::nullopt, false)},
        {R"({"key": 3, "sni": "a.example"})", std::nullopt},
        {R"({"key": 3, "auto": "true"})", std::nullopt},
        {R"({"key": 3, "auto": 1})", std::nullopt},
        {R"({"auto": null})", std::nullopt},
        {R"([{"auto": true}])", std::nullopt},
        {R"("auto")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(UserTrafficMask::tryParse(Json::parse(row.body)), row.expected) << row.body;
    EXPECT_EQ(UserTrafficMask(3, "a.example", false).toString(), "UserTrafficMask(key: 3, sni: a.example, auto: false)");
    EXPECT_EQ(UserTrafficMask(std::nullopt, std::nullopt, true).toString(),
              "UserTrafficMask(key: null, sni: null, auto: true)");
    // Each pair differs in a single field, so all three fields must take part in the comparison.
    EXPECT_NE(UserTrafficMask(3, "a", false), UserTrafficMask(3, "a", true));
    EXPECT_NE(UserTrafficMask(3, "a", false), UserTrafficMask(4, "a", false));
    EXPECT_NE(UserTrafficMask(3, "a", false), UserTrafficMask(3, "b", false));
}

}  // namespace
}  // namespace tovra
