#include "tovra_vpn/l10n/lookup_app_localizations.h"

#include <array>
#include <utility>

#include "tovra_vpn/l10n/gen/app_localizations_ar.h"
#include "tovra_vpn/l10n/gen/app_localizations_de.h"
#include "tovra_vpn/l10n/gen/app_localizations_en.h"
#include "tovra_vpn/l10n/gen/app_localizations_es.h"
#include "tovra_vpn/l10n/gen/app_localizations_fa.h"
#include "tovra_vpn/l10n/gen/app_localizations_fr.h"
#include "tovra_vpn/l10n/gen/app_localizations_hi.h"
#include "tovra_vpn/l10n/gen/app_localizations_id.h"
#include "tovra_vpn/l10n/gen/app_localizations_ja.h"
#include "tovra_vpn/l10n/gen/app_localizations_ko.h"
#include "tovra_vpn/l10n/gen/app_localizations_ms.h"
#include "tovra_vpn/l10n/gen/app_localizations_my.h"
#include "tovra_vpn/l10n/gen/app_localizations_pt.h"
#include "tovra_vpn/l10n/gen/app_localizations_ru.h"
#include "tovra_vpn/l10n/gen/app_localizations_tr.h"
#include "tovra_vpn/l10n/gen/app_localizations_uk.h"
#include "tovra_vpn/l10n/gen/app_localizations_vi.h"
#include "tovra_vpn/l10n/gen/app_localizations_zh.h"

namespace tovra {

namespace {

using Factory = std::unique_ptr<AppLocalizations> (*)();

template <typename T>
std::unique_ptr<AppLocalizations> make() {
  return std::make_unique<T>();
}

// In lookup order; supportedLocales follows the same order.
const std::array<std::pair<const char16_t *, Factory>, 18> kLanguages{{
    {u"ar", &make<AppLocalizationsAr>}, {u"de", &make<AppLocalizationsDe>},
    {u"en", &make<AppLocalizationsEn>}, {u"es", &make<AppLocalizationsEs>},
    {u"fa", &make<AppLocalizationsFa>}, {u"fr", &make<AppLocalizationsFr>},
    {u"hi", &make<AppLocalizationsHi>}, {u"id", &make<AppLocalizationsId>},
    {u"ja", &make<AppLocalizationsJa>}, {u"ko", &make<AppLocalizationsKo>},
    {u"ms", &make<AppLocalizationsMs>}, {u"my", &make<AppLocalizationsMy>},
    {u"pt", &make<AppLocalizationsPt>}, {u"ru", &make<AppLocalizationsRu>},
    {u"tr", &make<AppLocalizationsTr>}, {u"uk", &make<AppLocalizationsUk>},
    {u"vi", &make<AppLocalizationsVi>}, {u"zh", &make<AppLocalizationsZh>},
}};

Factory factoryFor(const AppLocale &locale) {
  const QString code = locale.languageCode();
  for (const auto &[name, factory] : kLanguages) {
    if (code == QStringView(name)) return factory;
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
  static const QList<AppLocale> locales = [] {
    QList<AppLocale> list;
    for (const auto &entry : kLanguages) list.append(AppLocale(QString::fromUtf16(entry.first)));
    return list;
  }();
  return locales;
}

}  // namespace tovra
