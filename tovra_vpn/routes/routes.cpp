/*
 * Lists the client's screens as a table of route definitions, each tying a path pattern to a name
 * and to a factory for the screen. The router tries the patterns in turn, and the factory of the
 * match gets the screen context and the route state. A few factories take a path parameter, a
 * query parameter or the extra of the navigation from that state. The four split tunneling routes
 * also share a redirect, which sends the user home while the feature is unavailable.
 */
#include "tovra_vpn/routes/routes.h"

#include "tovra_vpn/core/router/app_router.h"
#include "tovra_vpn/presentation/mobile/screens/about/about_screen.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_screen.h"
#include "tovra_vpn/presentation/mobile/screens/auth/email_auth_screen.h"
#include "tovra_vpn/presentation/mobile/screens/auth/email_code_screen.h"
#include "tovra_vpn/presentation/mobile/screens/auth/qr_auth_screen.h"
#include "tovra_vpn/presentation/mobile/screens/auth/telegram_auth_screen.h"
#include "tovra_vpn/presentation/mobile/screens/beta_version/beta_version_screen.h"
#include "tovra_vpn/presentation/mobile/screens/invite_friends/invite_friends_screen.h"
#include "tovra_vpn/presentation/mobile/screens/keys/add_key_screen.h"
#include "tovra_vpn/presentation/mobile/screens/keys/key_add_qr_screen.h"
#include "tovra_vpn/presentation/mobile/screens/keys/keys_screen.h"
#include "tovra_vpn/presentation/mobile/screens/locations/locations_screen.h"
#include "tovra_vpn/presentation/mobile/screens/main_shell/main_shell.h"
#include "tovra_vpn/presentation/mobile/screens/my_devices/my_devices_screen.h"
#include "tovra_vpn/presentation/mobile/screens/settings/language_screen.h"
#include "tovra_vpn/presentation/mobile/screens/settings/settings_screen.h"
#include "tovra_vpn/presentation/mobile/screens/splash/splash_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_app_list_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_settings_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_site_list_screen.h"
#include "tovra_vpn/presentation/mobile/screens/support/support_screen.h"
#include "tovra_vpn/presentation/mobile/screens/usage_stats/usage_stats_screen.h"

namespace tovra {

namespace {

// Gives nullopt to let the navigation through and a target to send it elsewhere. The state is
// asked for through the router's hooks when the redirect runs, so a change in availability counts
// from the next navigation on.
std::optional<RedirectTarget> splitTunnelingRedirect(const AppRouter& router, const RouteState&) {
    // The hook is tested before it is called: a router built without one counts as a client
    // without split tunneling and redirects.
    if (router.hooks().splitTunnelingAvailable && router.hooks().splitTunnelingAvailable()) return std::nullopt;
    // The target must stay a route without this redirect, or the navigation would be turned away
    // again.
    return RedirectTarget{QStringLiteral("/home"), {}};
}

}  // namespace

// In the order the router tries them; a screen registers with one line, its
// path, name and factory.
std::vector<RouteDefinition> appRoutes() {
    // The order matters where patterns overlap. "/keys/add" and "/keys/qr-add" stand before
    // "/keys/:keyId", because the parameter would also match them: moved below it, "/keys/add"
    // would open the editor for a key with the id "add". A new fixed path under "/keys" belongs
    // above the parameter as well. "/home" and "/setup" build the same shell and differ only in
    // the tab it starts on. A factory hands its new screen to the caller, and the table keeps no
    // pointer to it.
    return {
        {"/", "SplashScreen", [](const ScreenContext& c, const RouteState&) { return new SplashScreen(c, MainShell::firstPictures()); }},
        {"/auth", "AuthScreen", [](const ScreenContext& c, const RouteState&) { return new AuthScreen(c); }},
        {"/auth/email", "EmailAuthScreen", [](const ScreenContext& c, const RouteState&) { return new EmailAuthScreen(c); }},
        // The address is the query parameter "email", empty when absent.
        {"/auth/email/code", "EmailCodeScreen",
         [](const ScreenContext& c, const RouteState& s) {
             return new EmailCodeScreen(c, s.queryParameter(QStringLiteral("email")).value_or(QString()));
         }},
        {"/home", "MainShell",
         [](const ScreenContext& c, const RouteState&) { return new MainShell(c, BottomNavTab::vpn); }},
        {"/setup", "MainShell",
         [](const ScreenContext& c, const RouteState&) { return new MainShell(c, BottomNavTab::setup); }},
        {"/keys", "KeysScreen", [](const ScreenContext& c, const RouteState&) { return new KeysScreen(c); }},
        // Add mode; an AddKeyPrefill extra fills it with a link.
        {"/keys/add", "AddKeyScreen",
         [](const ScreenContext& c, const RouteState& s) {
             // The nullopt below stands where the "/keys/:keyId" route passes the key's id, and so
             // selects add mode. With no prefill the link is empty and the user starts with a
             // blank field.
             const auto prefill = s.extraAs<AddKeyPrefill>();
             return new AddKeyScreen(c, std::nullopt, prefill ? prefill->url : QString());
         }},
        {"/keys/qr-add", "KeyAddQrScreen", [](const ScreenContext& c, const RouteState&) { return new KeyAddQrScreen(c); }},
        // Edit mode for the key state.pathParameter("keyId").
        {"/keys/:keyId", "AddKeyScreen",
         [](const ScreenContext& c, const RouteState& s) { return new AddKeyScreen(c, s.pathParameter("keyId")); }},
        {"/auth/telegram", "TelegramAuthScreen", [](const ScreenContext& c, const RouteState&) { return new TelegramAuthScreen(c); }},
        // The extra is an optional VpnKey: none scans a key, a key is shared.
        {"/auth/qr", "QrAuthScreen",
         [](const ScreenContext& c, const RouteState& s) { return new QrAuthScreen(c, QrAuthScreen::keyOf(s)); }},
        {"/locations", "LocationsScreen", [](const ScreenContext& c, const RouteState&) { return new LocationsScreen(c); }},
        {"/settings", "SettingsScreen", [](const ScreenContext& c, const RouteState&) { return new SettingsScreen(c); }},
        {"/settings/language", "LanguageScreen", [](const ScreenContext& c, const RouteState&) { return new LanguageScreen(c); }},
        {"/about", "AboutScreen", [](const ScreenContext& c, const RouteState&) { return new AboutScreen(c); }},
        {"/support", "SupportScreen", [](const ScreenContext& c, const RouteState&) { return new SupportScreen(c); }},
        {"/beta-version", "BetaVersionScreen", [](const ScreenContext& c, const RouteState&) { return new BetaVersionScreen(c); }},
        {"/invite-friends", "InviteFriendsScreen", [](const ScreenContext& c, const RouteState&) { return new InviteFriendsScreen(c); }},
        {"/usage-stats", "UsageStatsScreen", [](const ScreenContext& c, const RouteState&) { return new UsageStatsScreen(c); }},
        {"/my-devices", "MyDevicesScreen", [](const ScreenContext& c, const RouteState&) { return new MyDevicesScreen(c); }},
        {"/split-tunneling", "SplitTunnelingScreen",
         [](const ScreenContext& c, const RouteState&) { return new SplitTunnelingScreen(c); }, splitTunnelingRedirect},
        {"/split-tunneling/apps", "SplitTunnelingSettingsScreen",
         [](const ScreenContext& c, const RouteState&) { return new SplitTunnelingSettingsScreen(c); },
         splitTunnelingRedirect},
        // Any category shows the same list.
        {"/split-tunneling/app-list/:category", "SplitTunnelingAppListScreen",
         [](const ScreenContext& c, const RouteState&) { return new SplitTunnelingAppListScreen(c); },
         splitTunnelingRedirect},
        {"/split-tunneling/site-list", "SplitTunnelingSiteListScreen",
         [](const ScreenContext& c, const RouteState&) { return new SplitTunnelingSiteListScreen(c); },
         splitTunnelingRedirect},
    };
}

}  // namespace tovra
