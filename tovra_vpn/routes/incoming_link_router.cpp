#include "tovra_vpn/routes/incoming_link_router.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/deep_link_handler.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/common/platform/deep_link_receiver.h"

namespace tovra {

namespace {

const QString kStartLocation = QStringLiteral("/");

// Whether the router's link redirect leads `link` to a page of its own.
bool opensAPage(const QUrl& link) {
    if (!DeepLinkHandler::canHandle(link)) return false;
    const std::optional<DeepLinkAction> action = DeepLinkHandler::parse(link);
    return action && std::holds_alternative<AddKeyAction>(*action);
}

}  // namespace

IncomingLinkRouter::IncomingLinkRouter(DeepLinkReceiver* links, Navigator& navigator, QObject* parent)
    : QObject(parent), _navigator(&navigator) {
    if (links) connect(links, &DeepLinkReceiver::linkReceived, this, &IncomingLinkRouter::open);
    // Queued: the navigator is still inside its own change when it signals.
    connect(&navigator, &Navigator::currentPageChanged, this, &IncomingLinkRouter::openWaiting, Qt::QueuedConnection);
}

void IncomingLinkRouter::open(const QUrl& link) {
    if (!_navigator || !opensAPage(link)) return;
    if (_navigator->depth() == 0 || _navigator->currentLocation() == kStartLocation) {
        _waiting = link;
        return;
    }
    const QString location = link.toString(QUrl::FullyEncoded);
    if (_opened && _navigator->currentPage() == _opened) {
        _navigator->replace(location);
    } else {
        startDetached(_navigator->push(location), "open link");
    }
    _opened = _navigator->currentPage();
}

void IncomingLinkRouter::openWaiting() {
    if (!_waiting || !_navigator || _navigator->depth() == 0 || _navigator->currentLocation() == kStartLocation) return;
    const QUrl link = *std::exchange(_waiting, std::nullopt);
    open(link);
}

}  // namespace tovra
