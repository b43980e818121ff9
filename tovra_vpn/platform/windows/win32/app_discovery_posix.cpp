// This machine shows no Windows windows: nothing to find.
#include "app_discovery.h"

namespace tovra::win32 {

std::vector<std::uint32_t> visibleAppPids() { return {}; }

std::optional<std::string> processImagePath(std::uint32_t) { return std::nullopt; }

std::optional<IconBitmap> exeIcon(const std::string&) { return std::nullopt; }

}  // namespace tovra::win32
