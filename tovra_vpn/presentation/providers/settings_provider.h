#pragma once

#include "tovra_vpn/domain/repositories/settings_repository.h"
#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/settings_notifier.h"

#include <memory>
#include <string>

namespace tovra {

extern const Provider<std::shared_ptr<SettingsRepository>> settingsRepositoryProvider;

// The settings holder; the settings begin loading when it is first read.
inline const NotifierProvider<SettingsNotifier> settingsProvider(
    "settingsProvider", [](Ref& ref) { return SettingsNotifier::create(ref.watch(settingsRepositoryProvider)); });

// The language code of the current settings.
inline const Provider<std::string> localeProvider("localeProvider",
                                                  [](Ref& ref) { return ref.watch(settingsProvider).locale; });

}  // namespace tovra
