#include "tovra_vpn/core/router/root_navigator_key.h"

#include "tovra_vpn/core/router/navigator.h"

namespace tovra {

void RootNavigatorKey::attach(Navigator* navigator) { _navigator = navigator; }

Navigator* RootNavigatorKey::currentNavigator() const { return _navigator.data(); }

QWidget* RootNavigatorKey::currentContext() const { return _navigator ? _navigator->currentPage() : nullptr; }

RootNavigatorKey& rootNavigatorKey() {
    static RootNavigatorKey key;
    return key;
}

}  // namespace tovra
