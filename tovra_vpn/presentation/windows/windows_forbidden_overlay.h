#pragma once

#include "tovra_vpn/platform/windows/updater/updater_error.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/windows/widgets/pixel_card.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace tovra {

class ProviderContainer;
class WindowsUpdater;

// What the forbidden-version gate shows: a warning with one "update" button,
// then the download's progress, and the warning again with the error when
// the update failed (the button tries again). It owns one updater.
class WindowsForbiddenOverlay : public QWidget {
    Q_OBJECT
public:
    explicit WindowsForbiddenOverlay(ProviderContainer& container, QWidget* parent = nullptr);
    ~WindowsForbiddenOverlay() override;

    bool isBusy() const { return _busy; }
    const std::optional<UpdaterError>& error() const { return _error; }
    WindowsUpdater& updater() const { return *_updater; }
    // The widget shown now: the alert or the progress card.
    PixelAlertDialog* alert() const { return _alert; }
    PixelCard* card() const { return _card; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<void> _start(QPointer<WindowsForbiddenOverlay> self);
    void rebuild();
    void place();

    ProviderContainer& _container;
    std::unique_ptr<WindowsUpdater> _updater;
    bool _busy = false;
    std::optional<UpdaterError> _error;
    QPointer<PixelAlertDialog> _alert;
    QPointer<PixelCard> _card;
};

}  // namespace tovra
