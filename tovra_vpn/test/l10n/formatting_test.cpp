// Arguments are inserted as plain decimal digits or unchanged text.
#include <gtest/gtest.h>

#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/l10n/retry_wait_text.h"

namespace tovra {
namespace {

// Each call hands the caller a catalogue of its own. Used as a temporary, as in texts("ko")->...,
// it lives until the end of the full expression, which is long enough for the comparison.
std::unique_ptr<AppLocalizations> texts(const char *code) {
  return lookupAppLocalizations(AppLocale(QString::fromLatin1(code)));
}

// The expected "1 apps" is deliberate: one template serves every count, so there is no singular
// form. Large numbers get no separators and negative ones keep their sign.
TEST(Formatting, IntegersAreDecimalDigitsWithoutGroupingOrPluralForms) {
  const auto en = texts("en");
  EXPECT_EQ(en->splitTunnelingAppsCount(1), "1 apps");
  EXPECT_EQ(en->splitTunnelingAppsCount(0), "0 apps");
  EXPECT_EQ(en->splitTunnelingAppsInList(1234567), "1234567 apps in the list");
  EXPECT_EQ(en->splitTunnelingSelectedCount(-3), "Selected: -3");
  EXPECT_EQ(en->splitTunnelingFoundCount(10000), "Found: 10000");
  EXPECT_EQ(en->splitTunnelingProcessesFound(42), "processes found: 42");
  EXPECT_EQ(en->retryAfterSec(59), "59 sec");
  EXPECT_EQ(en->retryAfterMinSec(1, 5), "1 min 5 sec");
  EXPECT_EQ(en->retryAfterMinSec(2, 0), "2 min 0 sec");
}

TEST(Formatting, TextArgumentsAreInsertedUnchanged) {
  const auto en = texts("en");
  EXPECT_EQ(en->splitTunnelingNothingFound(""), "Nothing found for «»");
  // The argument looks like a placeholder and like markup, so this fails if inserted text is
  // scanned for placeholders again or escaped.
  EXPECT_EQ(en->splitTunnelingNothingFound("{2} <b>&amp;"), "Nothing found for «{2} <b>&amp;»");
  EXPECT_EQ(en->enterCodeFromEmail("a@b.c"), "Enter the code from the email we've\nsent to a@b.c:");
  EXPECT_EQ(en->routeNotFound("/x?y=1"), "Page not found: /x?y=1");
  // A wait is worded first and then inserted as plain text, the same way retryWaitText results are
  // used below.
  EXPECT_EQ(en->tooManyRequestsMessage(en->retryAfter1Hour()), "Please try again in 1 hour");
}

// The argument stands wherever the translation puts it: inside the Korean text, at the start of
// the Japanese one and at the end of the Russian one.
TEST(Formatting, WordOrderIsTheLanguagesOwn) {
  EXPECT_EQ(texts("ko")->splitTunnelingAppsCount(7), "앱 7개");
  EXPECT_EQ(texts("ja")->tooManyRequestsMessage("5 秒"), "5 秒 後にもう一度お試しください");
  EXPECT_EQ(texts("ru")->splitTunnelingAppsInList(3), "приложений в списке: 3");
  EXPECT_EQ(texts("fr")->splitTunnelingFoundCount(2), "Trouvés : 2");
  // Right-to-left texts get the argument without direction marks.
  EXPECT_EQ(texts("ar")->routeNotFound("/a"), QString::fromUtf8("الصفحة غير موجودة: /a"));
  EXPECT_EQ(texts("ru")->enterCodeFromEmail("me@x.io"),
            QString::fromUtf8("Введите код из письма, которое мы отправили на me@x.io:"));
}

// The inserted 1 and 5 are ASCII digits, so the fixed 1 and 24 must be as well, or one sentence
// could mix two digit systems.
TEST(Formatting, BurmeseWaitsWriteFixedAndInsertedNumbersAlike) {
  const auto my = texts("my");
  EXPECT_EQ(my->retryAfter1Hour(), QString::fromUtf8("1 နာရီ"));
  EXPECT_EQ(my->retryAfter24Hours(), QString::fromUtf8("24 နာရီ"));
  EXPECT_EQ(my->retryAfterMinSec(1, 5), QString::fromUtf8("1 မိနစ် 5 စက္ကန့်"));
  EXPECT_EQ(my->tooManyRequestsMessage(my->retryAfter24Hours()), QString::fromUtf8("24 နာရီ အကြာတွင် ထပ်ကြိုးစားပါ"));
}

// A positive number of seconds decides the text and the scope is ignored. Below 60 only seconds
// are shown; from 60 on, minutes and seconds, with no step up to hours: 7325 is 122 * 60 + 5, so
// "122 min 5 sec" even with the scope "hour". Zero, negative or absent seconds fall back to the
// scope, where exactly "day" means 24 hours and the other scopes tried, including "Day", mean 1
// hour.
TEST(RetryWaitText, WordsTheWaitFromSecondsOrScope) {
  const auto en = texts("en");
  struct Case {
    std::optional<qint64> seconds;
    const char *scope;
    const char *expected;
  };
  for (const Case &c : {Case{1, "", "1 sec"}, Case{59, "day", "59 sec"},
                        Case{60, "", "1 min 0 sec"}, Case{65, "", "1 min 5 sec"},
                        Case{3599, "", "59 min 59 sec"}, Case{7325, "hour", "122 min 5 sec"},
                        Case{0, "day", "24 hours"}, Case{-5, "day", "24 hours"},
                        Case{std::nullopt, "day", "24 hours"},
                        Case{std::nullopt, "hour", "1 hour"}, Case{0, "", "1 hour"},
                        Case{std::nullopt, "Day", "1 hour"}}) {
    // An absent wait is printed as -999, a value none of the cases uses, so it can be told apart
    // in a failure message.
    EXPECT_EQ(retryWaitText(*en, c.seconds, QString::fromLatin1(c.scope)), c.expected)
        << (c.seconds ? *c.seconds : -999) << " " << c.scope;
  }
}

TEST(RetryWaitText, HugeSecondsDoNotOverflow) {
  const auto en = texts("en");
  // 2^40 seconds are 18325193796 minutes and 16 seconds. The minutes alone exceed 32 bits, so this
  // fails if the value is narrowed anywhere on its way into the text.
  const qint64 seconds = qint64(1) << 40;
  EXPECT_EQ(retryWaitText(*en, seconds, u""),
            QString::number(seconds / 60) + " min " + QString::number(seconds % 60) + " sec");
  EXPECT_EQ(texts("uk")->tooManyRequestsMessage(retryWaitText(*texts("uk"), 90, u"")),
            QString::fromUtf8("Спробуйте через 1 хв 30 с"));
}

}  // namespace
}  // namespace tovra
