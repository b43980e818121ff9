#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <utility>

namespace tovra {

// Runs `action` on the loop's next turn, behind what the loop already has
// waiting, and not at all once `context` is gone; with no context it runs
// for the application. For "once the current handler has returned".
template <typename F>
void onNextTurn(QObject* context, F&& action) {
    QObject* owner = context ? context : QCoreApplication::instance();
    QMetaObject::invokeMethod(owner, std::forward<F>(action), Qt::QueuedConnection);
}

}  // namespace tovra
