/*
 * Builds the Xray and sing-box configurations of one run and saves each through a temporary copy
 * that replaces the old file on commit. Both builders get the same hop port and account, so the
 * two files agree on them. The Xray file is saved first: a failure there leaves the sing-box file
 * as it was, while a later one leaves a new Xray file beside the old sing-box file.
 */
#include "tovra_vpn/platform/windows/tunnel_config_files.h"

#include "config/sing_box_config_builder.h"
#include "config/xray_config_builder.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/core/utils/owner_only_files.h"
#include "entities/vpn_exception.h"
#include "platform/error_text.h"
#include "tovra_vpn/platform/windows/readers/log_redaction.h"
#include "tovra_vpn/platform/windows/vpn_windows_log_tag.h"
#include "tovra_vpn/platform/windows/win_paths.h"

#include <QSaveFile>

#include <exception>
#include <stdexcept>

namespace tovra {

namespace {

void save(const std::string& path, const std::string& text) {
    // The chain below stops at the first step that fails, so commit runs only after a full write.
    // Without a commit, QSaveFile drops its temporary copy and the old file stays.
    QSaveFile file(QString::fromStdString(path));
    // A new copy takes the mode of the file it replaces: set before anything
    // is written, as user ids and the control secret go in.
    if (!file.open(QIODevice::WriteOnly) || !owner_only_files::restrictToOwner(file) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw std::runtime_error("cannot write " + path + ": " + file.errorString().toStdString());
}

}  // namespace

TunnelConfigFiles TunnelConfigFiles::in(const std::string& runtimeDir) {
    return {WinPaths::join(runtimeDir, "xrayconfig.json"), WinPaths::join(runtimeDir, "singconfig.json"),
            WinPaths::join(runtimeDir, "sing-box.log")};
}

void writeTunnelConfigs(const TunnelConfigFiles& files, const TunnelPorts& ports, const HopAccount& hopAccount,
                        const std::string& secret, const VpnKey& key, const SplitTunnelingConfig& split,
                        const std::string& probeUrl, std::vector<std::string>* warnings) {
    try {
        const auto warn = [warnings](const std::string& message) {
            if (warnings)
                warnings->push_back(message);
            else
                AppLogger::warning(message, kVpnWindowsLogTag);
        };
        save(files.xrayConfig, XrayConfigBuilder::build(ports.api, ports.hop, hopAccount, key, probeUrl, warn));
        save(files.singBoxConfig,
             SingBoxConfigBuilder::build(files.singBoxLog, ports.controlApi, split, ports.hop, hopAccount, secret));
    } catch (...) {
        // Also catches what the builders throw, not just write errors, so both get the same code.
        // The text is redacted because the builders work on the key.
        throw VpnException(VpnErrorCode::configWriteFailed, redactKeyMaterial(errorText(std::current_exception())));
    }
}

}  // namespace tovra
