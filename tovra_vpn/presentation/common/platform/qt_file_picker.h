#pragma once

#include "tovra_vpn/presentation/common/platform/file_picker.h"

#include <QPointer>
#include <QWidget>

namespace tovra {

// QFileDialog opened without a nested loop: the answer arrives through the
// dialog's signals while the client's loop keeps running.
class QtFilePicker : public FilePicker {
public:
    // `window`: the dialog's parent; it may go away first.
    explicit QtFilePicker(QWidget* window = nullptr) : _window(window) {}
    QCoro::Task<std::optional<QString>> pickFile(QString groupLabel, QStringList extensions) override;

private:
    QPointer<QWidget> _window;
};

}  // namespace tovra
