#pragma once

#include <memory>

#include "tovra_vpn/l10n/app_locale.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/l10n/unsupported_locale_error.h"

namespace tovra {

// A new catalogue for the locale's canonical language code; script and
// country are ignored. Works outside any scope (the tray menu uses it).
// Throws UnsupportedLocaleError for any other code.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale &locale);

// True exactly when lookupAppLocalizations would succeed; never throws.
bool isSupportedLocale(const AppLocale &locale) noexcept;

}  // namespace tovra
