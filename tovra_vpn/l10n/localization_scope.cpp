/*
 * Keeps a stack of live scopes and answers `AppLocalizations::of()` from the last one installed. A
 * scope registers itself on construction and leaves on destruction.
 */
#include "tovra_vpn/l10n/localization_scope.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "tovra_vpn/l10n/lookup_app_localizations.h"

namespace tovra {

namespace {

// Live scopes, outermost first. Only the event-loop thread touches it.
std::vector<LocalizationScope *> &liveScopes() {
  static std::vector<LocalizationScope *> scopes;
  return scopes;
}

}  // namespace

LocalizationScope::LocalizationScope(const AppLocale &locale) : _locale(locale) {
  _catalogues.push_back(lookupAppLocalizations(locale));
  _current = _catalogues.back().get();
  // Comes last: if the lookup throws, no pointer to a half-built scope is left behind.
  liveScopes().push_back(this);
}

LocalizationScope::~LocalizationScope() {
  auto &scopes = liveScopes();
  // Removes by value, so scopes need not end in reverse order.
  scopes.erase(std::remove(scopes.begin(), scopes.end(), this), scopes.end());
}

void LocalizationScope::setLocale(const AppLocale &locale) {
  if (locale == _locale) return;
  // Looked up before anything changes, so a throw leaves the scope as it was.
  std::unique_ptr<AppLocalizations> next = lookupAppLocalizations(locale);
  // Returning to an earlier language reuses its catalogue and drops the new copy, so the list does
  // not grow with each switch.
  const auto known = std::find_if(_catalogues.begin(), _catalogues.end(), [&](const auto &catalogue) {
    return catalogue->localeName() == next->localeName();
  });
  if (known != _catalogues.end()) {
    _current = known->get();
  } else {
    _catalogues.push_back(std::move(next));
    _current = _catalogues.back().get();
  }
  _locale = locale;
}

const LocalizationScope *LocalizationScope::nearest() {
  const auto &scopes = liveScopes();
  return scopes.empty() ? nullptr : scopes.back();
}

const AppLocalizations &AppLocalizations::of() {
  const LocalizationScope *scope = LocalizationScope::nearest();
  if (!scope) throw std::logic_error("AppLocalizations::of() called outside a LocalizationScope");
  return scope->localizations();
}

}  // namespace tovra
