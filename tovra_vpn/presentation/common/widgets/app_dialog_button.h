#pragma once

#include <QString>

#include <functional>

namespace tovra {

// One button of showInformDialog: a tap closes the dialog, then runs
// onPressed when given.
struct AppDialogButton {
    QString label;
    std::function<void()> onPressed;
};

}  // namespace tovra
