#pragma once

#include "tovra_vpn/core/utils/app_logger_sinks.h"
#include "tovra_vpn/presentation/providers/framework/provider_override.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

class ProviderContainer;
class TrayService;
class WindowService;

// What start-up reaches of the platform. The client builds its own in one
// place (makeClientPlatform); tests hand in stand-ins.
struct StartupPlatform {
    WindowService* window = nullptr;
    TrayService* tray = nullptr;
    // Writes the URL scheme for the current user; gives the failure, or
    // nothing when it was written. Throws only where the platform does.
    std::function<std::optional<std::string>()> registerUrlScheme;
    // Whether a registry exists to register with (none on this system).
    bool hasUrlSchemeRegistry = true;
    std::function<void(const std::string& singBoxPath, const std::string& xrayPath)> ensureFirewallRules;
    // The folder of the running executable.
    std::function<std::string()> executableDir;
    // The path separator of joined paths.
    char separator = '\\';
    // Where the log goes; none: the per-user application-support folder.
    std::optional<QString> logDirectory;
    // Where log entries go besides the file; none: the logger's as they are.
    std::optional<AppLoggerSinks> logSinks;
    // Reads the keys holder so that its load starts; unset: vpnKeysProvider.
    std::function<void(ProviderContainer&)> readKeysHolder;
    // What the layers above the screens put in: the shell's views that
    // screens open through a provider.
    std::vector<ProviderOverride> overrides;
};

}  // namespace tovra
