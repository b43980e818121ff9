#pragma once

#include "tovra_vpn/presentation/windows/gates/gate_layer.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace tovra {

class DeepLinkReceiver;
class DeeplinkAuthControl;

// Signs in with the links the system hands to the running client: each
// sign-in code goes to the link sign-in holder, whose progress (a spinner)
// and outcome (one dialog) cover every page until it is dealt with.
class DeeplinkAuthGate : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLayerLevel = 10;

    // `goHome` replaces the page stack with "/home"; by default the root
    // navigator does.
    DeeplinkAuthGate(DeeplinkAuthControl& auth, DeepLinkReceiver* links, QWidget* child,
                     std::function<void()> goHome = {}, QWidget* parent = nullptr);
    ~DeeplinkAuthGate() override;

    QWidget* child() const { return _child; }
    bool isBlocking() const;
    // The dialog shown now, or the spinner while busy.
    QWidget* shown() const;
    GateLayer* layer() const { return _layer.data(); }

    void onLink(const QUrl& link);

private:
    struct Message;
    void refresh();
    void finishSuccess();

    DeeplinkAuthControl& _auth;
    QPointer<DeepLinkReceiver> _links;
    QPointer<QWidget> _child;
    std::function<void()> _goHome;
    QPointer<GateLayer> _layer;
};

}  // namespace tovra
