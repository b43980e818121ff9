#pragma once

#include "tovra_vpn/domain/entities/app_language.h"

#include <string_view>

namespace tovra {

class LocalizationScope;

// The language the interface shows for a saved code: that language, or
// English when the code names none.
AppLanguage interfaceLanguage(std::string_view code);

// Switches the interface to the language of `code` at once: the texts of
// `scope`, the layout direction, and every open view, which hears
// QEvent::LanguageChange and rebuilds in the new language.
void applyInterfaceLanguage(LocalizationScope& scope, std::string_view code);

}  // namespace tovra
