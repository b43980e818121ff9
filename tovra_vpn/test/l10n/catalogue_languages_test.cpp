// Every language answers every key with a text of its own, in its own script,
// with the placeholders of the English text.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalogue_texts.h"
#include "tovra_vpn/l10n/gen/app_localizations_index.h"

namespace tovra::test {
namespace {

// Gives an empty object when the file cannot be opened, is not valid JSON or holds something other
// than an object. A caller that needs the file must check for emptiness itself.
QJsonObject readJsonFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

const QJsonObject &scriptRules() {
  static const QJsonObject rules =
      readJsonFile(QStringLiteral(TOVRA_L10N_TESTDATA_DIR "/script_rules.json"));
  return rules;
}

// Sorting makes the comparison independent of word order, while repeats still count: "{2} of {1}"
// and "{1}: {2}" both give {1}, {2}, but a text using {1} twice does not match one using it once.
QStringList placeholdersOf(const QString &text) {
  static const QRegularExpression re(QStringLiteral("\\{\\d+\\}"));
  QStringList found;
  for (auto it = re.globalMatch(text); it.hasNext();) found.append(it.next().captured());
  found.sort();
  return found;
}

// Keys whose text in this language is fixed by the reference data (possibly
// Latin or English on purpose), plus the texts equal in every language.
QSet<QString> referenceKeys(const QString &code) {
  const QJsonObject &ref = referenceData();
  QSet<QString> keys;
  // A code without an entry in the reference data yields no keys here, so only the texts shared by
  // all languages remain.
  for (const QString &key : ref.value("texts").toObject().value(code).toObject().keys()) {
    keys.insert(key);
  }
  for (const QString &key : referenceList(ref, "sameInAllLanguages")) keys.insert(key);
  return keys;
}

using Letter = std::function<bool(char32_t)>;

bool inRange(char32_t c, char32_t from, char32_t to) { return c >= from && c <= to; }

bool isArabic(char32_t c) {
  return inRange(c, 0x0600, 0x06FF) || inRange(c, 0x0750, 0x077F) ||
         inRange(c, 0xFB50, 0xFDFF) || inRange(c, 0xFE70, 0xFEFF);
}
bool isKana(char32_t c) { return inRange(c, 0x3040, 0x30FF); }
bool isHan(char32_t c) { return inRange(c, 0x4E00, 0x9FFF) || inRange(c, 0x3400, 0x4DBF); }
bool isHangul(char32_t c) {
  return inRange(c, 0xAC00, 0xD7AF) || inRange(c, 0x1100, 0x11FF) || inRange(c, 0x3130, 0x318F);
}
bool isCyrillic(char32_t c) { return inRange(c, 0x0400, 0x04FF); }

// One language's script check: a text needs at least one character accepted by ownLetter and must
// contain none of foreignLetters.
struct ScriptRule {
  const char *code;
  Letter ownLetter;
  // Letters of a neighbouring language that must not appear (a text pasted
  // from the wrong language).
  std::u32string foreignLetters;
};

// A language without a row here is treated as Latin-script and skipped by the script test, so a
// new language in another script needs its own row. Arabic and Persian share isArabic, as Russian
// and Ukrainian share isCyrillic; only their foreignLetters tell a pair apart.
const std::vector<ScriptRule> &scriptRulesByLanguage() {
  static const std::vector<ScriptRule> rules = {
      {"ar", isArabic, U"\u06CC\u06A9\u067E\u0686\u0698\u06AF"},
      {"fa", isArabic, U"\u064A\u0643"},
      {"hi", [](char32_t c) { return inRange(c, 0x0900, 0x097F); }, U""},
      {"ja", [](char32_t c) { return isKana(c) || isHan(c); }, U""},
      {"ko", isHangul, U""},
      {"my", [](char32_t c) { return inRange(c, 0x1000, 0x109F); }, U""},
      {"ru", isCyrillic, U"іїєґІЇЄҐ"},
      {"uk", isCyrillic, U"ыэъёЫЭЪЁ"},
      {"zh", isHan, U""},  // kana in Chinese is checked apart, as a range
  };
  return rules;
}

// Runs each TEST_P once per language code; the parameter is a std::string because it also becomes
// part of the test name.
class CatalogueLanguage : public ::testing::TestWithParam<std::string> {
protected:
  QString code() const { return QString::fromStdString(GetParam()); }
};

TEST_P(CatalogueLanguage, NoTextFellBackToEnglishAtBuildTime) {
  QStringList missing;
  // The generator records a code and key for each text it had to take from English, so the failure
  // message can list every missing key of this language at once.
  for (const auto &fallback : l10n_index::kFallbacks) {
    if (code() == QLatin1String(fallback.code)) missing.append(QString::fromLatin1(fallback.key));
  }
  EXPECT_TRUE(missing.isEmpty()) << code().toStdString() << ".json lacks: "
                                 << missing.join(", ").toStdString();
}

TEST_P(CatalogueLanguage, EveryKeyHasATextWithTheEnglishPlaceholders) {
  const auto english = catalogueTexts("en");
  const auto texts = catalogueTexts(code());
  // The count and the loop work together: the loop finds English keys that are absent here, since
  // value() gives an empty string for them, and the count rules out extra ones. Adding or removing
  // a key means changing this number and those in EnglishCatalogue.
  ASSERT_EQ(texts.size(), 262);
  for (auto it = english.begin(); it != english.end(); ++it) {
    const QString text = texts.value(it.key());
    EXPECT_FALSE(text.isEmpty()) << it.key().toStdString();
    EXPECT_EQ(placeholdersOf(text), placeholdersOf(it.value()))
        << it.key().toStdString() << ": " << text.toStdString();
  }
}

// The generated classes answer exactly what the language file says: quotes,
// line breaks, typographic characters and placeholders survive generation.
TEST_P(CatalogueLanguage, ClassesAnswerTheTextsOfTheFile) {
  // In en.json each key holds an object with a kind and a text, so reading its value with
  // toString() would give an empty string.
  if (code() == "en") GTEST_SKIP() << "en.json holds kinds; covered by EnglishCatalogue";
  const QJsonObject file =
      readJsonFile(QStringLiteral(TOVRA_L10N_TEXTS_DIR "/%1.json").arg(code()));
  ASSERT_FALSE(file.isEmpty()) << code().toStdString() << ".json missing or unreadable";
  const auto texts = catalogueTexts(code());
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    // emailHint comes from a build setting rather than the language file. Keys the file lacks are
    // reported by NoTextFellBackToEnglishAtBuildTime, so they are passed over here.
    if (it.key() == "emailHint" || !file.contains(it.key())) continue;
    EXPECT_EQ(it.value(), file.value(it.key()).toString()) << it.key().toStdString();
  }
}

TEST_P(CatalogueLanguage, NoEnglishLeftWhereTheTextShouldBeTranslated) {
  if (code() == "en") GTEST_SKIP();
  // A text may equal the English one if the reference data fixes it, if it is the same in all
  // languages, or if the script rules list it for this language as intended.
  QSet<QString> allowed = referenceKeys(code());
  for (const QString &key :
       referenceList(scriptRules().value("sameAsEnglishOnPurpose").toObject(), code())) {
    allowed.insert(key);
  }
  const auto english = catalogueTexts("en");
  const auto texts = catalogueTexts(code());
  QStringList copies;
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    if (!allowed.contains(it.key()) && it.value() == english.value(it.key())) copies.append(it.key());
  }
  EXPECT_TRUE(copies.isEmpty()) << "English copies in " << code().toStdString() << ": "
                                << copies.join(", ").toStdString();
}

TEST_P(CatalogueLanguage, TextsAreWrittenInTheLanguagesScript) {
  const auto &rules = scriptRulesByLanguage();
  const auto rule = std::find_if(rules.begin(), rules.end(),
                                 [&](const ScriptRule &r) { return code() == r.code; });
  if (rule == rules.end()) GTEST_SKIP() << "Latin-script language";

  QSet<QString> technical;
  // Both the word lists and the words found in a text are lower-cased, so the spelling of capitals
  // in the data does not matter.
  for (const QString &w : referenceList(scriptRules(), "technicalWords")) technical.insert(w.toLower());
  for (const QString &w :
       referenceList(scriptRules().value("extraTechnicalWords").toObject(), code())) {
    technical.insert(w.toLower());
  }
  const QSet<QString> exempt = referenceKeys(code());
  // Hyphenated words are matched as one, so "Wi-Fi" is looked up whole first and then by its
  // parts.
  static const QRegularExpression latinWord(QStringLiteral("[A-Za-z]+(?:-[A-Za-z]+)*"));
  static const QRegularExpression placeholder(QStringLiteral("\\{\\d+\\}"));

  const auto texts = catalogueTexts(code());
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    if (exempt.contains(it.key())) continue;
    const QString text = QString(it.value()).remove(placeholder);
    // Code points rather than UTF-16 units are compared with the ranges, so a character outside
    // the basic plane is tested as one value and not as two surrogates.
    const auto ucs4 = text.toUcs4();
    // One own letter is enough, because a translated text may also carry product or technical
    // words in Latin letters. Those are checked word by word below.
    EXPECT_TRUE(std::any_of(ucs4.begin(), ucs4.end(), [&](uint c) { return rule->ownLetter(c); }))
        << it.key().toStdString() << " has no letter of its script: " << text.toStdString();
    // Han characters are accepted for both Japanese and Chinese, so kana is what reveals a
    // Japanese text pasted into the Chinese file.
    const bool kanaInChinese = code() == "zh" &&
        std::any_of(ucs4.begin(), ucs4.end(), [](uint c) { return isKana(c); });
    const bool foreign = std::any_of(ucs4.begin(), ucs4.end(), [&](uint c) {
      return rule->foreignLetters.find(char32_t(c)) != std::u32string::npos;
    });
    EXPECT_FALSE(kanaInChinese || foreign)
        << it.key().toStdString() << " has letters of another language: " << text.toStdString();
    for (auto words = latinWord.globalMatch(text); words.hasNext();) {
      const QString word = words.next().captured();
      // A word passes if it is listed whole or if one of its hyphen-separated parts is listed; for
      // a word without a hyphen the two lookups are the same.
      bool known = technical.contains(word.toLower());
      for (const QString &part : word.split('-')) known = known || technical.contains(part.toLower());
      EXPECT_TRUE(known) << it.key().toStdString() << " keeps the English word \""
                         << word.toStdString() << "\": " << text.toStdString();
    }
  }
}

// Numbers inserted into the texts are ASCII decimal digits, so the fixed
// texts write theirs in ASCII too: one digit system throughout a language.
TEST_P(CatalogueLanguage, FixedNumbersUseTheDigitsOfInsertedOnes) {
  const auto texts = catalogueTexts(code());
  for (auto it = texts.begin(); it != texts.end(); ++it) {
    for (const QChar c : it.value()) {
      // isDigit() accepts decimal digits of any script, and the bound of 0x80 lets the ASCII ones
      // through: "3" passes, while the Arabic-Indic "٣" (U+0663) fails.
      EXPECT_FALSE(c.isDigit() && c.unicode() >= 0x80)
          << it.key().toStdString() << " writes a digit of another system: " << it.value().toStdString();
    }
  }
}

// The code itself is the test name's suffix, so codes must be unique and use only characters that
// GoogleTest allows in names; a hyphen, for instance, would be rejected.
INSTANTIATE_TEST_SUITE_P(AllLanguages, CatalogueLanguage, ::testing::ValuesIn(languageCodeParams()),
                         [](const auto &info) { return info.param; });

TEST(EnglishCatalogue, ClassAnswersTheTextsOfEnJson) {
  const QJsonObject file = readJsonFile(QStringLiteral(TOVRA_L10N_TEXTS_DIR "/en.json"));
  const auto texts = catalogueTexts("en");
  ASSERT_EQ(file.size(), 262);
  int methods = 0;
  for (auto it = file.begin(); it != file.end(); ++it) {
    const QJsonObject entry = it.value().toObject();
    // Counted before emailHint is skipped, so the skip affects only the comparison of texts, not
    // the totals.
    if (entry.value("kind") == "method") ++methods;
    if (it.key() == "emailHint") continue;
    EXPECT_EQ(texts.value(it.key()), entry.value("text").toString()) << it.key().toStdString();
  }
  // The two index tables split the keys of en.json between them: 251 fixed texts and 11 methods
  // make the 262 entries checked above.
  EXPECT_EQ(methods, 11);
  EXPECT_EQ(l10n_index::kFixedKeys.size(), 251u);
  EXPECT_EQ(l10n_index::kMethodKeys.size(), 11u);
}

}  // namespace
}  // namespace tovra::test
