#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

enum class InstallSource { googlePlay, huaweiGallery, samsungStore, xiaomiStore, amazonStore, rustore, sideload };

// The value's own name ("rustore"), as the native host answers it.
std::string_view enumName(InstallSource source);

// "InstallSource.sideload"
std::string toString(InstallSource source);

// Exact, case-sensitive match of a value's name.
std::optional<InstallSource> installSourceFromName(std::string_view name);

}  // namespace tovra
