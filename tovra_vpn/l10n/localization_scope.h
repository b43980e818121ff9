#pragma once

#include <memory>
#include <vector>

#include "tovra_vpn/l10n/app_locale.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"

namespace tovra {

// Holds the catalogue of the interface language; AppLocalizations::of()
// answers from the innermost live scope. The root view (or whatever holds the
// language setting) owns one and calls setLocale when the language changes.
// References obtained from of() stay valid until the scope ends, also across
// a change of locale: a view built before the change may still hold them.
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
  const AppLocalizations &localizations() const { return *_current; }

  // The innermost live scope, or nullptr.
  static const LocalizationScope *nearest();

private:
  AppLocale _locale;
  // Every catalogue this scope has handed out, kept to its end. They hold no
  // state, so this costs a few bytes a language.
  std::vector<std::unique_ptr<AppLocalizations>> _catalogues;
  const AppLocalizations *_current = nullptr;
};

}  // namespace tovra
