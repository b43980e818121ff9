#pragma once

#include "tovra_vpn/domain/entities/key_reissue_alert.h"
#include "entities/vpn_connection_state.h"
#include "tovra_vpn/presentation/common/frame/screen_context.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_view.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tovra {

class CircularProgress;
class ConnectionButton;

// The VPN tab: banners, the connection button with status, server and mask,
// and the location bar with the key refresh. It also shows what goes wrong
// with connections and key reissues, for as long as it exists (the shell
// keeps it while it is not the page shown). Its controls are named
// ConnectionButton, LocationBar and RefreshButton.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~HomeScreen() override;

    const ScreenContext& context() const { return _context; }
    QString statusLabel() const;
    QString serverLine() const;
    QString maskLine() const;
    bool refreshBusy() const { return _refreshing; }
    const HomeLocationLook& locationLook() const { return _location; }
    // Banners shown, top to bottom, by object name.
    QStringList bannerNames() const;
    QAbstractButton* banner(const QString& name) const;

    // The connect rule, as a press of the button.
    void pressConnection();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _refresh();
    // The lines that follow the server in use (or the best one standing in).
    void _refreshLocation(const VpnConnectionState& connection);
    ServerPings _shownPings() const;
    void _rebuildBanners();
    void _onConnectionChanged(const VpnConnectionState* previous, const VpnConnectionState& next);
    void _onReissueAlert(const std::optional<KeyReissueAlert>& alert);
    void _openLocations();
    QCoro::Task<void> _refreshKey();
    void _openUpdate();
    void _openMask();

    ScreenContext _context;
    QImage _map;
    QWidget* _banners;
    QVBoxLayout* _bannerColumn;
    QWidget* _area;
    QWidget* _areaContent;
    ConnectionButton* _button;
    QWidget* _status;
    QWidget* _server;
    QWidget* _mask;
    QWidget* _connectedGap;
    QWidget* _bar;
    QAbstractButton* _locationButton;
    QAbstractButton* _refreshButton;
    CircularProgress* _refreshSpinner;
    bool _refreshing = false;
    HomeLocationLook _location;
    HomeBanners _shownBanners;
    bool _bannersBuilt = false;
    std::optional<VpnKey> _shownKey;
    ProviderSubscription _connectionWatch;
    ProviderSubscription _keysWatch;
    ProviderSubscription _pingsWatch;
    ProviderSubscription _splitWatch;
    ProviderSubscription _splitAvailableWatch;
    ProviderSubscription _versionWatch;
    ProviderSubscription _alertWatch;
};

}  // namespace tovra
