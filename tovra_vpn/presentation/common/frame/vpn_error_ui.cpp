/*
 * Maps each VPN error code to a message from the localizations passed in, so the text follows the
 * language of that object.
 */
#include "tovra_vpn/presentation/common/frame/vpn_error_ui.h"

namespace tovra {

QString vpnErrorText(const AppLocalizations& texts, VpnErrorCode code) {
    // There is no default label, so compilers that check enum switches can point out a code added
    // without a text.
    switch (code) {
        case VpnErrorCode::noLocations: return texts.vpnErrorNoLocations();
        case VpnErrorCode::keyReissued: return texts.keyReissuedMessage();
        case VpnErrorCode::noPermission: return texts.vpnErrorNoPermission();
        case VpnErrorCode::portsUnavailable: return texts.vpnErrorPortsUnavailable();
        case VpnErrorCode::configWriteFailed: return texts.vpnErrorConfigWriteFailed();
        case VpnErrorCode::singBoxStartFailed: return texts.vpnErrorServiceStartFailed();
        case VpnErrorCode::xrayStartFailed: return texts.vpnErrorCoreStartFailed();
        case VpnErrorCode::proxySetFailed: return texts.vpnErrorProxySetFailed();
        case VpnErrorCode::changeLocationFailed: return texts.vpnErrorChangeLocationFailed();
        case VpnErrorCode::platformNotSupported: return texts.vpnErrorPlatformNotSupported();
        case VpnErrorCode::unknown: break;
    }
    // Reached for unknown and for a value that matches no case, so the caller still gets a
    // message.
    return texts.vpnErrorUnknown();
}

}  // namespace tovra
