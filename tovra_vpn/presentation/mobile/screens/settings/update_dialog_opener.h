#pragma once

#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace tovra {

// Opens the update dialog for a download link over the view `context` and
// completes when it closes. The Windows shell puts its update dialog here;
// until then the call only logs.
using UpdateDialogOpener = std::function<QCoro::Task<void>(QWidget* context, QString url)>;

QCoro::Task<void> updateDialogMissing(QWidget* context, QString url);

inline const Provider<UpdateDialogOpener> updateDialogOpenerProvider(
    "updateDialogOpenerProvider", [](Ref&) -> UpdateDialogOpener { return updateDialogMissing; });

}  // namespace tovra
