/*
 * Opens a dialog for one existing file and suspends the caller until the dialog's signals complete
 * the answer.
 */
#include "tovra_vpn/presentation/common/platform/qt_file_picker.h"

#include "async/pending_result.h"

#include <QFileDialog>

namespace tovra {

QCoro::Task<std::optional<QString>> QtFilePicker::pickFile(QString groupLabel, QStringList extensions) {
    QStringList patterns;
    // For "Programs" with {"exe", "msi"} the filter becomes "Programs (*.exe *.msi)".
    for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
    auto* dialog = new QFileDialog(_window, QString(), QString(),
                                   groupLabel + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    PendingResult<std::optional<QString>> answer;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [answer](const QString& path) mutable { answer.complete(path); });
    // Closing deletes the dialog, so a cancel, or the parent window going first, ends the wait
    // here; otherwise the caller would stay suspended.
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(std::nullopt); });
    dialog->open();
    co_return co_await answer;
}

}  // namespace tovra
