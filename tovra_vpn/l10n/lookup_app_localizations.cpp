/*
 * Finds a locale's catalogue by scanning one generated table, kLanguages, for its language code.
 * The lookup and the support check share that scan, so both accept the same codes; one throws on a
 * miss, the other answers false. The list of supported locales is built from the same rows, in
 * table order.
 */
#include "tovra_vpn/l10n/lookup_app_localizations.h"

#include "tovra_vpn/l10n/gen/app_localizations_table.h"

namespace tovra {

namespace {

using l10n_table::Factory;
using l10n_table::kLanguages;

// Null means no row matched, so a caller must test the result before calling it.
Factory factoryFor(const AppLocale &locale) {
  const QString code = locale.languageCode();
  for (const auto &language : kLanguages) {
    if (code == QStringView(language.code)) return language.make;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale &locale) {
  if (Factory factory = factoryFor(locale)) return factory();
  throw UnsupportedLocaleError(
      "AppLocalizations.delegate failed to load unsupported locale \"" +
      locale.toString().toStdString() +
      "\". This is likely an issue with the localizations generation tool. Please file an "
      "issue with a reproducible sample and the configuration of the localizations generator "
      "that was used.");
}

bool isSupportedLocale(const AppLocale &locale) noexcept {
  try {
    return factoryFor(locale) != nullptr;
  } catch (...) {
    return false;  // allocation failure while canonicalising
  }
}

const QList<AppLocale> &AppLocalizations::supportedLocales() {
  // Built on the first call only; the returned reference stays valid until static objects are
  // destroyed at exit.
  static const QList<AppLocale> locales = [] {
    QList<AppLocale> list;
    for (const auto &language : kLanguages) list.append(AppLocale(QString::fromUtf16(language.code)));
    return list;
  }();
  return locales;
}

}  // namespace tovra
