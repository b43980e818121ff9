#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace tovra {

// The result window of a key transfer: the application's icon (or the error
// sign), the message and one button that closes the window and then runs
// onButton. A full-window barrier that taps do not close; completes when the
// window closes.
QCoro::Task<void> showPixelResultDialog(QWidget* context, const QString& message, const QString& buttonLabel,
                                        std::function<void()> onButton, bool success);

}  // namespace tovra
