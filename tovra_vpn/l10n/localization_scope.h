#pragma once

#include <memory>

#include "tovra_vpn/l10n/app_locale.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"

namespace tovra {

// Holds the catalogue of the interface language; AppLocalizations::of()
// answers from the innermost live scope. The root view (or whatever holds the
// language setting) owns one and calls setLocale when the language changes.
// References obtained from of() stay valid until the locale changes or the
// scope ends.
class LocalizationScope {
public:
  // Throws UnsupportedLocaleError; no scope is installed then.
  explicit LocalizationScope(const AppLocale &locale);
  ~LocalizationScope();
  LocalizationScope(const LocalizationScope &) = delete;
  LocalizationScope &operator=(const LocalizationScope &) = delete;

  // Loads the catalogue again only when the locale differs. An unsupported
  // locale throws UnsupportedLocaleError and keeps the current catalogue.
  void setLocale(const AppLocale &locale);

  const AppLocale &locale() const { return _locale; }
  const AppLocalizations &localizations() const { return *_catalogue; }

  // The innermost live scope, or nullptr.
  static const LocalizationScope *nearest();

private:
  AppLocale _locale;
  std::unique_ptr<AppLocalizations> _catalogue;
};

}  // namespace tovra
