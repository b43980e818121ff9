/*
 * Exercises the path from a locale tag to the texts a view reads. Tags are split and normalised by
 * AppLocale::fromTag, the language code alone then picks a catalogue or makes the lookup throw,
 * and a LocalizationScope makes the picked catalogue the answer of AppLocalizations::of(). The
 * scope tests share that current-scope state, so each one lets its scopes end before it returns; a
 * scope left alive would break the tests that expect none.
 */
#include "tovra_vpn/l10n/lookup_app_localizations.h"

#include <gtest/gtest.h>

#include <cctype>

#include "catalogue_texts.h"
#include "tovra_vpn/l10n/localization_scope.h"

namespace tovra {
namespace {

// Ends at the opening quote, so a test can append the expected locale name and the closing quote
// to it.
const std::string kErrorPrefix = "AppLocalizations.delegate failed to load unsupported locale \"";

// One row of the lookup table. A null language marks a refused tag, and shownAs is read only for
// those rows, which is why supported rows leave it empty.
struct LookupCase {
  const char *tag;
  const char *language;  // expected catalogue, or nullptr when refused
  const char *shownAs;   // the locale as the error names it
};

// The instantiation below registers these cases as Codes/Lookup, so the plain Lookup tests further
// down form a suite of their own and need no parameter.
class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ChoosesTheCatalogueOfTheLanguageCode) {
  const LookupCase c = GetParam();
  const AppLocale locale = AppLocale::fromTag(QString::fromUtf8(c.tag));
  if (c.language) {
    EXPECT_TRUE(isSupportedLocale(locale));
    const auto catalogue = lookupAppLocalizations(locale);
    // Fatal on purpose, because the next lines dereference the catalogue.
    ASSERT_NE(catalogue, nullptr);
    EXPECT_EQ(catalogue->localeName(), QString::fromUtf8(c.language));
    // The texts really are that language's, not only the name.
    EXPECT_EQ(catalogue->setupTab(),
              test::catalogueTexts(QString::fromUtf8(c.language)).value("setupTab"));
  } else {
    EXPECT_FALSE(isSupportedLocale(locale));
    // A plain EXPECT_THROW would not give access to the message, which must name the locale after
    // normalisation: the tag iw is reported as "he".
    try {
      (void)lookupAppLocalizations(locale);
      ADD_FAILURE() << "no error for " << c.tag;
    } catch (const UnsupportedLocaleError &e) {
      const std::string message = e.what();
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // check; the rest of the message is left open.
      EXPECT_EQ(message.rfind(kErrorPrefix + c.shownAs + "\". ", 0), 0u) << message;
    }
  }
}

// The rows cover regions and scripts that do not affect the choice (zh_Hant_TW gives zh), old
// codes that are replaced first (in gives id), and codes whose replacement has no catalogue (mo
// becomes ro and is refused). Case is significant: en is found, EN is not. The empty tag is
// refused too.
INSTANTIATE_TEST_SUITE_P(
    Codes, Lookup,
    ::testing::Values(
        LookupCase{"en", "en", ""}, LookupCase{"en_US", "en", ""}, LookupCase{"en_GB", "en", ""},
        LookupCase{"en-US", "en", ""}, LookupCase{"in", "id", ""}, LookupCase{"in_ID", "id", ""},
        LookupCase{"id", "id", ""}, LookupCase{"zh_TW", "zh", ""},
        LookupCase{"zh_Hant", "zh", ""}, LookupCase{"zh_Hant_TW", "zh", ""},
        LookupCase{"pt_BR", "pt", ""}, LookupCase{"pt_PT", "pt", ""},
        LookupCase{"my", "my", ""}, LookupCase{"uk_UA", "uk", ""},
        LookupCase{"EN", nullptr, "EN"}, LookupCase{"En_US", nullptr, "En_US"},
        LookupCase{"iw", nullptr, "he"}, LookupCase{"iw_IL", nullptr, "he_IL"},
        LookupCase{"he", nullptr, "he"}, LookupCase{"mo", nullptr, "ro"},
        LookupCase{"drw", nullptr, "prs"}, LookupCase{"sr_Latn_RS", nullptr, "sr_Latn_RS"},
        LookupCase{"", nullptr, ""}, LookupCase{"pl", nullptr, "pl"}),
    [](const auto &info) {
      // The index keeps the names unique: en_US and en-US both end up as en_US, giving 1_en_US and
      // 3_en_US. It also gives the empty tag a usable name, 22_.
      std::string name = std::to_string(info.index) + "_" + info.param.tag;
      for (char &ch : name) {
        // The cast matters because isalnum is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(Lookup, EveryCodeGetsItsOwnClassAndTheErrorSaysWhatToDo) {
  for (const QString &code : test::languageCodes()) {
    EXPECT_EQ(lookupAppLocalizations(AppLocale(code))->localeName(), code);
  }
  try {
    (void)lookupAppLocalizations(AppLocale("xx"));
    FAIL();
  } catch (const UnsupportedLocaleError &e) {
    const std::string message = e.what();
    // Only fragments are matched, so the advice can be reworded around them.
    EXPECT_NE(message.find("localizations generat"), std::string::npos) << message;
    EXPECT_NE(message.find("reproducible sample"), std::string::npos) << message;
  }
}

// Both catalogues are alive when their addresses are compared, so differing pointers prove that
// the lookup does not share one instance. The added RU changes nothing in the texts.
TEST(Lookup, TwoLoadsGiveDistinctInstancesWithEqualTexts) {
  const auto a = lookupAppLocalizations(AppLocale("ru"));
  const auto b = lookupAppLocalizations(AppLocale("ru", {}, "RU"));
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->alienKeyDescription(), b->alienKeyDescription());
}

// A refused lookup must not affect the next one.
TEST(Lookup, AnErrorLeavesNothingBehind) {
  EXPECT_THROW((void)lookupAppLocalizations(AppLocale("he")), UnsupportedLocaleError);
  EXPECT_EQ(lookupAppLocalizations(AppLocale("de"))->localeName(), "de");
}

TEST(SupportedLocales, AreTheEighteenCodesAloneInOrder) {
  QStringList codes;
  for (const AppLocale &locale : AppLocalizations::supportedLocales()) {
    EXPECT_TRUE(locale.scriptCode().isEmpty());
    EXPECT_TRUE(locale.countryCode().isEmpty());
    EXPECT_TRUE(isSupportedLocale(locale));
    codes.append(locale.languageCode());
  }
  // List equality compares position by position, so a missing, repeated or misplaced code fails.
  EXPECT_EQ(codes, test::languageCodes());
}

// Hyphens and underscores both separate parts, and toString joins with underscores: zh-Hant-TW
// becomes zh_Hant_TW. A numeric region such as 419 counts as a country, a part after the country
// is dropped (en_US_POSIX gives en_US), and a trailing separator adds nothing.
TEST(AppLocaleTag, SplitsLanguageScriptAndCountry) {
  struct Case {
    const char *tag, *language, *script, *country, *text;
  };
  for (const Case &c : {Case{"zh", "zh", "", "", "zh"},
                        Case{"zh_Hant", "zh", "Hant", "", "zh_Hant"},
                        Case{"zh-Hant-TW", "zh", "Hant", "TW", "zh_Hant_TW"},
                        Case{"pt_BR", "pt", "", "BR", "pt_BR"},
                        Case{"es_419", "es", "", "419", "es_419"},
                        Case{"in_ID", "id", "", "ID", "id_ID"},
                        Case{"en_US_POSIX", "en", "", "US", "en_US"},
                        Case{"en_", "en", "", "", "en"}}) {
    const AppLocale locale = AppLocale::fromTag(QString::fromLatin1(c.tag));
    EXPECT_EQ(locale.languageCode(), c.language) << c.tag;
    EXPECT_EQ(locale.scriptCode(), c.script) << c.tag;
    EXPECT_EQ(locale.countryCode(), c.country) << c.tag;
    EXPECT_EQ(locale.toString(), c.text) << c.tag;
  }
}

// Scopes nest by lifetime: the end of the inner block must bring the outer catalogue back, and the
// end of the outer one must leave of() throwing again.
TEST(LocalizationScope, OfAnswersFromTheInnermostScopeAndFailsWithoutOne) {
  EXPECT_THROW((void)AppLocalizations::of(), std::logic_error);
  {
    LocalizationScope outer(AppLocale("en"));
    EXPECT_EQ(AppLocalizations::of().localeName(), "en");
    {
      LocalizationScope inner(AppLocale("uk"));
      EXPECT_EQ(AppLocalizations::of().localeName(), "uk");
    }
    EXPECT_EQ(AppLocalizations::of().localeName(), "en");
  }
  EXPECT_THROW((void)AppLocalizations::of(), std::logic_error);
}

TEST(LocalizationScope, LocaleChangeReloadsAndAnUnsupportedOneKeepsTheCurrent) {
  LocalizationScope scope(AppLocale("en"));
  // The address is kept, not the name, because a reloaded English catalogue would have the same
  // name.
  const AppLocalizations *english = &AppLocalizations::of();
  scope.setLocale(AppLocale("en"));
  EXPECT_EQ(&AppLocalizations::of(), english);  // same locale: nothing reloaded

  scope.setLocale(AppLocale("ja"));
  EXPECT_EQ(AppLocalizations::of().localeName(), "ja");

  // The lookup has to fail before the scope changes anything, otherwise its locale and its texts
  // would disagree afterwards.
  EXPECT_THROW(scope.setLocale(AppLocale("iw")), UnsupportedLocaleError);
  EXPECT_EQ(scope.locale(), AppLocale("ja"));
  EXPECT_EQ(AppLocalizations::of().localeName(), "ja");
}

// A view built before a language change may still hold the texts it was
// built with until it is rebuilt; they stay usable to the scope's end, and
// going back to a language gives the catalogue it had.
TEST(LocalizationScope, TextsHandedOutBeforeALanguageChangeStayUsable) {
  LocalizationScope scope(AppLocale("ru"));
  // This reference is used after every switch below, so the scope must keep the replaced
  // catalogues alive until it ends.
  const AppLocalizations &russian = AppLocalizations::of();
  const QString title = russian.initializationError();
  // English comes twice, so returning to a language already visited is covered as well.
  for (const char *code : {"en", "ar", "de", "en"}) {
    SCOPED_TRACE(code);
    scope.setLocale(AppLocale(code));
    EXPECT_EQ(AppLocalizations::of().localeName(), code);
    EXPECT_EQ(russian.localeName(), "ru");
    EXPECT_EQ(russian.initializationError(), title);
  }
  const AppLocalizations *english = &AppLocalizations::of();
  scope.setLocale(AppLocale("ru"));
  // Equal addresses show that the earlier catalogue is reused, not loaded again.
  EXPECT_EQ(&AppLocalizations::of(), &russian);
  scope.setLocale(AppLocale("en"));
  EXPECT_EQ(&AppLocalizations::of(), english);
}

TEST(LocalizationScope, UnsupportedLocaleInstallsNoScope) {
  EXPECT_THROW(LocalizationScope(AppLocale("EN")), UnsupportedLocaleError);
  // A constructor that throws never gets its destructor run, so a scope registered before the
  // failed lookup would leave a dangling pointer here.
  EXPECT_EQ(LocalizationScope::nearest(), nullptr);
}

}  // namespace
}  // namespace tovra
