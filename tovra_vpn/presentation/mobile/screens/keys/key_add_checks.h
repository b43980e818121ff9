#pragma once

#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <string>

namespace tovra {

// What the checks before adding a typed or received key decided.
enum class KeyAddCheck {
    proceed,
    // Already stored: the "Key already added" alert was shown (if the view
    // was still there).
    duplicate,
    // A subscription on a foreign host the user did not agree to add.
    declined,
    // The view went away during a wait.
    gone,
};

// The duplicate test, then for a subscription link of a host that is neither
// the service's nor one of the backend's allowed domains the consent dialog.
// A failed fetch of the allowed domains counts as an empty list.
QCoro::Task<KeyAddCheck> checkKeyBeforeAdd(QPointer<QWidget> view, ScreenContext context, std::string link);

}  // namespace tovra
