#pragma once

#include "entities/vpn_connection_state.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_view.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace tovra {

class CircularProgress;

// The painted controls of the VPN tab.

// The large round power button: a spinner while busy (and no taps), the stop
// glyph when connected, else the power glyph; the inner disc's colour moves
// to its new value over 250 ms.
class ConnectionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 152;
    static constexpr int kInner = 133;
    static constexpr int kColourMs = 250;
    static constexpr QRgb kInnerOn = 0xFF0047A6;
    static constexpr QRgb kInnerOff = 0xFF006BD5;

    ConnectionButton(VpnConnectionStatus status, std::function<void()> onTap, QWidget* parent = nullptr);

    void setStatus(VpnConnectionStatus status);
    bool busy() const { return isBusyStatus(_status); }
    bool on() const { return _status == VpnConnectionStatus::connected; }
    QColor innerColour() const { return _inner; }
    CircularProgress* spinner() const { return _spinner; }

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VpnConnectionStatus _status;
    std::function<void()> _onTap;
    QColor _inner;
    QVariantAnimation* _animation;
    CircularProgress* _spinner;
};

// The dot and word of the connection status.
class StatusText : public QWidget {
public:
    StatusText();
    void setStatus(VpnConnectionStatus status);
    QString label() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VpnConnectionStatus _status = VpnConnectionStatus::disconnected;
};

// A centred line of the connection area; tappable when given an action.
class AreaLine : public QAbstractButton {
public:
    explicit AreaLine(const QString& name);
    static QFont lineFont();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A banner over the connection button: icon, title, badge, link text and
// the chevron to the end side.
class HomeBanner : public QAbstractButton {
public:
    HomeBanner(const QString& name, const QString& icon, const QString& title, std::optional<QString> badge,
               std::optional<QString> trailing, std::function<void()> onTap);
    QSize sizeHint() const override { return {393, height()}; }
    QSize minimumSizeHint() const override { return {120, height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _icon;
    QString _iconAsset;
    std::optional<QString> _badge;
    std::optional<QString> _trailing;
};

// The bright green "update VPN client" bar.
class UpdateClientButton : public QAbstractButton {
public:
    explicit UpdateClientButton(std::function<void()> onTap);
    QSize sizeHint() const override { return {393, 50}; }
    QSize minimumSizeHint() const override { return {120, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The left part of the location bar: flag disc, group label and title, and
// the "(auto)" mark.
class LocationBarButton : public QAbstractButton {
public:
    explicit LocationBarButton(std::function<void()> onTap);
    void setLook(const HomeLocationLook& look);
    QSize sizeHint() const override { return {333, 60}; }
    QSize minimumSizeHint() const override { return {120, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HomeLocationLook _look;
};

// The 60 px square beside the location bar that refreshes the key.
class RefreshLocationButton : public QAbstractButton {
public:
    explicit RefreshLocationButton(std::function<void()> onTap);
    void setBusy(bool busy);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _busy = false;
};

}  // namespace tovra
