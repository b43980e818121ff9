#pragma once

#include "entities/vless_static.h"

#include <optional>
#include <string>

namespace tovra::xray_acceptance {

// Why Xray would refuse to load the outbound that the configuration builder
// writes for `server`, or none when Xray takes it. Xray checks every outbound
// when it loads, and one refused value fails the whole file. The reason names
// the setting, never its value.
std::optional<std::string> refusal(const VlessStatic& server);

}  // namespace tovra::xray_acceptance
