/*
 * Splits a locale tag into language, script and country and gives the parts back in canonical
 * form. `fromTag` stores the codes as they were written; a deprecated language is replaced only on
 * reading, in `languageCode`, on which `toString` builds. Nothing here checks that a code exists.
 */
#include "tovra_vpn/l10n/app_locale.h"

#include <QHash>
#include <QList>

namespace tovra {

namespace {

// Deprecated language subtags of the IANA Language Subtag Registry and their
// preferred values. Only "in" -> "id" reaches a supported language; the rest
// keep error messages and comparisons in canonical form.
const QHash<QString, QString> &deprecatedLanguageCodes() {
  // Built on first use, so it is ready even for a locale created during static initialisation.
  // Lookups are case-sensitive: "in" is found, "IN" is not.
  static const QHash<QString, QString> table = {
      {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},
      {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"},
      {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"},
      {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"},
      {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
      {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
      {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
      {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"},
      {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"},
      {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"}, {"pcr", "adx"},
      {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
      {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
      {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"},
      {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
      {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"},
      {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
  };
  return table;
}

// Only ASCII letters count, so "Hant" is a script, while "TW" and "419" are left to be read as the
// country.
bool isScriptSubtag(QStringView s) {
  if (s.size() != 4) return false;
  for (QChar c : s) {
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  }
  return true;
}

}  // namespace

AppLocale::AppLocale(QString languageCode, QString scriptCode, QString countryCode)
    : _language(std::move(languageCode)),
      _script(std::move(scriptCode)),
      _country(std::move(countryCode)) {}

AppLocale AppLocale::fromTag(QStringView tag) {
  QList<QStringView> parts;
  qsizetype start = 0;
  // Runs one step past the end so that the last piece is added too: "zh_Hant_TW" is cut at 2, 7
  // and 10. An empty tag gives one empty piece.
  for (qsizetype i = 0; i <= tag.size(); ++i) {
    if (i == tag.size() || tag[i] == u'_' || tag[i] == u'-') {
      parts.append(tag.mid(start, i - start));
      start = i + 1;
    }
  }
  AppLocale locale;
  locale._language = parts.value(0).toString();
  qsizetype next = 1;
  // `next` moves on only when a script is found. In "pt_BR" it stays at 1 and "BR" becomes the
  // country; in "zh_Hant" it reaches 2 and the country stays empty.
  if (next < parts.size() && isScriptSubtag(parts[next])) locale._script = parts[next++].toString();
  if (next < parts.size()) locale._country = parts[next].toString();
  return locale;
}

QString AppLocale::languageCode() const {
  return deprecatedLanguageCodes().value(_language, _language);
}

QString AppLocale::toString() const {
  QString out = languageCode();
  // Empty parts are skipped together with their underscore, so a missing script leaves no double
  // separator.
  if (!_script.isEmpty()) out += u'_' + _script;
  if (!_country.isEmpty()) out += u'_' + _country;
  return out;
}

}  // namespace tovra
