// Texts fixed word for word and the rules that hold across languages.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

#include "catalogue_texts.h"

namespace tovra::test {
namespace {

// The parameter is a language code, so each rule below is checked, and reported, once per
// language.
class ReferenceTexts : public ::testing::TestWithParam<std::string> {
protected:
  QString code() const { return QString::fromStdString(GetParam()); }
};

TEST_P(ReferenceTexts, GivenTextsAppearVerbatim) {
  const QJsonObject given =
      referenceData().value("texts").toObject().value(code()).toObject();
  // A language absent from the reference data yields an empty object, and the loop would then pass
  // without comparing anything.
  ASSERT_FALSE(given.isEmpty());
  const auto texts = catalogueTexts(code());
  for (auto it = given.begin(); it != given.end(); ++it) {
    EXPECT_EQ(texts.value(it.key()), it.value().toString()) << it.key().toStdString();
  }
}

// Each pair names two keys whose texts must match within one language; the shared text itself may
// differ between languages.
TEST_P(ReferenceTexts, EqualKeysCarryTheSameText) {
  const auto texts = catalogueTexts(code());
  for (const auto &pair : referenceData().value("equalKeyPairs").toArray()) {
    const QString a = pair.toArray().at(0).toString();
    const QString b = pair.toArray().at(1).toString();
    EXPECT_EQ(texts.value(a), texts.value(b)) << a.toStdString() << " vs " << b.toStdString();
  }
}

// English serves as the yardstick, so its own run compares it with itself, and only the emailHint
// check adds something there.
TEST_P(ReferenceTexts, TextsEqualInAllLanguagesMatchEnglish) {
  const auto english = catalogueTexts("en");
  const auto texts = catalogueTexts(code());
  for (const QString &key : referenceList(referenceData(), "sameInAllLanguages")) {
    EXPECT_EQ(texts.value(key), english.value(key)) << key.toStdString();
  }
  // This text is also pinned to the build's own definition, so changing it alike in all languages
  // still fails.
  EXPECT_EQ(texts.value("emailHint"), QStringLiteral(TOVRA_EMAIL_HINT));
}

// The product name stays in Latin letters, as often as the English text has it.
TEST_P(ReferenceTexts, ProductNameKeptInLatinLetters) {
  const auto texts = catalogueTexts(code());
  // Two levels: each spelling of the name maps to the text keys that contain it, and each key to
  // the number of occurrences expected.
  const QJsonObject names = referenceData().value("productName").toObject();
  for (auto name = names.begin(); name != names.end(); ++name) {
    const QJsonObject counts = name.value().toObject();
    for (auto key = counts.begin(); key != counts.end(); ++key) {
      const QString text = texts.value(key.key());
      // English writes the account as "tovra account"; every language keeps the Latin name.
      const auto cs = code() == "en" ? Qt::CaseInsensitive : Qt::CaseSensitive;
      // The count is exact, so an added mention fails just like a translated or dropped one.
      EXPECT_EQ(text.count(name.key(), cs), key.value().toInt())
          << key.key().toStdString() << ": " << text.toStdString();
    }
  }
}

// The bare code becomes the test's name, and GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(AllLanguages, ReferenceTexts, ::testing::ValuesIn(languageCodeParams()),
                         [](const auto &info) { return info.param; });

// Differing from English is not enough, since any edit would do that; at least one character must
// also come from the Myanmar block, U+1000 to U+109F.
TEST(ReferenceRules, BurmeseWritesItsOwnSitesOnlyIntroduction) {
  const QString english = catalogueTexts("en").value("splitTunnelingDescriptionSitesOnly");
  const QString burmese = catalogueTexts("my").value("splitTunnelingDescriptionSitesOnly");
  EXPECT_NE(burmese, english);
  EXPECT_TRUE(std::any_of(burmese.begin(), burmese.end(),
                          [](QChar c) { return c.unicode() >= 0x1000 && c.unicode() <= 0x109F; }))
      << burmese.toStdString();
}

// German forms a hyphenated compound, so the product name is directly followed by a hyphen instead
// of a space.
TEST(ReferenceRules, GermanJoinsTheProductNameToTheAccount) {
  EXPECT_TRUE(catalogueTexts("de").value("tgAuthDescription").contains("Tovra-Konto"));
}

// Several of these keys differ only in letter case, such as "OK" and "ok", so merging them would
// change what is shown. The bot and disconnect pairs are the opposite case: separate keys that
// must stay equal.
TEST(ReferenceRules, EnglishNearKeysKeepTheirOwnTexts) {
  const auto en = catalogueTexts("en");
  EXPECT_EQ(en.value("ok"), "OK");
  EXPECT_EQ(en.value("okAction"), "ok");
  EXPECT_EQ(en.value("cancel"), "Cancel");
  EXPECT_EQ(en.value("cancelAction"), "cancel");
  EXPECT_EQ(en.value("splitTunnelingTitle"), "Split Tunneling");
  EXPECT_EQ(en.value("splitTunnelingToggle"), "Split tunneling");
  EXPECT_EQ(en.value("aboutTelegramBot"), en.value("graceTariffBot"));
  EXPECT_EQ(en.value("trayDisconnect"), en.value("disconnectButton"));
  EXPECT_EQ(en.value("setupTab"), "Setup");
  EXPECT_EQ(en.value("qrCodeValidFor"), "QR code is valid for 10:00 minutes.");
  // This count is case-sensitive, so it fixes the lower-case spelling.
  EXPECT_EQ(en.value("tgAuthDescription").count("tovra account"), 1);
}

}  // namespace
}  // namespace tovra::test
