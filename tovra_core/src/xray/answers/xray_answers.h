#pragma once

#include "xray_proto/observatory_command.pb.h"
#include "xray_proto/router_command.pb.h"

#include <map>
#include <optional>
#include <string>

namespace tovra {

// What the engine takes from Xray's API answers (outside input: any value a
// peer on the port sends).

// Outbound tag -> delay in milliseconds, saturated to int; a tag that occurs
// twice keeps its last delay.
std::map<std::string, int> delaysFromAnswer(const xray::core::app::observatory::command::GetOutboundStatusResponse& answer);

// The balancer's target: its override when set, else its first principle
// target, else none.
std::optional<std::string> targetFromAnswer(const xray::app::router::command::GetBalancerInfoResponse& answer);

}  // namespace tovra
