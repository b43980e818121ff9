#pragma once

#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/app_picker_page.h"

#include <QPointer>
#include <QString>

#include <set>

namespace tovra {

// The installed applications to tick, where applications are named by
// package: those already under split tunnelling show ticked and stay so.
// "done" closes with the ticked ones (maybe none), back with nothing.
class InstalledAppPickerScreen : public AppPickerPage {
    Q_OBJECT
public:
    InstalledAppPickerScreen(const ScreenContext& context, std::set<QString> present, QWidget* parent = nullptr);

    const std::set<QString>& selected() const { return _selected; }
    PixelActionButton* doneButton() const { return _done; }

protected:
    QWidget* build() override;
    void refresh() override;

private:
    bool _isAdded(const InstalledApp& app) const;
    void _toggle(const InstalledApp& app);
    void _confirm();

    std::set<QString> _present;
    mutable std::optional<std::set<QString>> _added;
    std::set<QString> _selected;
    QPointer<QWidget> _dynamic;
    QPointer<PixelActionButton> _done;
};

}  // namespace tovra
