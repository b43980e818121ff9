#pragma once

#include "tovra_vpn/core/errors/failure.h"
#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace tovra {

struct KeyReissueFeedbackOptions {
    // The reissued-key dialog offers to type a key in.
    bool offerManualEntry = true;
    // What the renewal dialog's "update" does, once the dialog has closed.
    std::function<void()> onRetry = nullptr;
};

// Explains why a key can no longer be used (reissued, session ended,
// subscription lapsed) and offers the way out. At most one such dialog is
// open at a time: while one is open for a view that still exists, a second
// call returns at once. Completes when the dialog closes.
QCoro::Task<void> showKeyReissueFeedback(QWidget* view, ScreenContext context, FailurePtr failure,
                                         KeyReissueFeedbackOptions options = {});

}  // namespace tovra
