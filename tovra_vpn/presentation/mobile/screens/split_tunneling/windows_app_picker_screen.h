#pragma once

#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/app_picker_page.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <set>

namespace tovra {

// The programs that show a window, to tick and add, or an executable chosen
// with the system's file dialog. Closes with a list of InstalledApp, or with
// nothing (cancel, back). Its parts are named CancelButton, AddButton and
// ExplorerAction (the file pick: the wide button or the link).
class WindowsAppPickerScreen : public AppPickerPage {
    Q_OBJECT
public:
    explicit WindowsAppPickerScreen(const ScreenContext& context, QWidget* parent = nullptr);

    // Lower-cased executable names of the ticked applications.
    const std::set<QString>& selected() const { return _selected; }
    QCoro::Task<void> _pickFromExplorer();

protected:
    QWidget* build() override;
    void refresh() override;

private:
    void _toggle(const QString& exeName);
    void _confirm();

    std::set<QString> _selected;
    QPointer<QWidget> _dynamic;
    QPointer<QWidget> _listBox;
    QPointer<QWidget> _explorer;
    QPointer<PixelActionButton> _addButton;
    QPointer<PixelActionButton> _cancelButton;
};

}  // namespace tovra
