#pragma once

#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace tovra {

// Opens the masking window for a mask over the view `context`. The Windows
// shell, which holds that window, puts it here; until then the tap only logs.
using MaskDialogOpener = std::function<QCoro::Task<void>(QWidget* context, QString mask)>;

QCoro::Task<void> maskDialogMissing(QWidget* context, QString mask);

inline const Provider<MaskDialogOpener> maskDialogOpenerProvider(
    "maskDialogOpenerProvider", [](Ref&) -> MaskDialogOpener { return maskDialogMissing; });

}  // namespace tovra
