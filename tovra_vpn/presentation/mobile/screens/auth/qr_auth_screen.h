#pragma once

#include "entities/vpn_key.h"
#include "tovra_vpn/presentation/common/platform/scanner_controller.h"
#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace tovra {

class AuthHeader;
struct RouteState;

// "/auth/qr": the camera picture (camera) under a square viewfinder.
// Without a key the first QR code read is added as a key; with one, the code
// is the transfer code another device shows and the key is sent under it.
class QrAuthScreen : public QWidget {
    Q_OBJECT
public:
    QrAuthScreen(const ScreenContext& context, std::optional<VpnKey> keyToShare, QWidget* parent = nullptr);
    ~QrAuthScreen() override;

    // The route's extra as the key to share: a VpnKey or an optional one.
    static std::optional<VpnKey> keyOf(const RouteState& state);
    // Whether a scanned text is a transfer code: 128 lowercase hex digits.
    static bool isTransferCode(const QString& text);
    // The side of the viewfinder in a window of `size`.
    static int viewfinderSide(QSize size);
    // What is sent for the key: its subscription link, else the Base64 of
    // its servers' links, one a line.
    static std::string shareValue(const VpnKey& key);

    ScannerController* scanner() const { return _scanner; }
    AuthHeader* header() const { return _header; }
    QWidget* viewfinder() const { return _viewfinder; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> _onDetect(ScanCapture capture);
    QCoro::Task<void> _addKey(QString text);
    QCoro::Task<void> _shareKey(QString transferCode);
    QCoro::Task<void> _failShare();
    void _close();
    void _setBusy(bool busy);
    void _placeLayers();

    ScreenContext _context;
    std::optional<VpnKey> _key;
    ScannerController* _scanner;
    bool _handled = false;
    bool _started = false;
    QWidget* _camera;
    QWidget* _loading;
    QWidget* _dim;
    QWidget* _scroll;
    QWidget* _viewfinder;
    AuthHeader* _header;
};

}  // namespace tovra
