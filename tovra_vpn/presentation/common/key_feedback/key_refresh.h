#pragma once

#include "entities/vpn_key.h"
#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace tovra {

// Downloads the key's subscription again at the user's request and tells
// the user how it went; the key in use is reconnected with its fresh
// servers. Completes when the refresh and every dialog it opened are over;
// once `view` is gone nothing more is shown or started.
QCoro::Task<void> refreshKeyWithFeedback(QWidget* view, ScreenContext context, VpnKey key);

}  // namespace tovra
