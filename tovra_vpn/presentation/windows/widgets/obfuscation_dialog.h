#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace tovra {

// "masking.exe": what traffic masking does and the mask in use.
class ObfuscationDialog : public QWidget {
    Q_OBJECT
public:
    explicit ObfuscationDialog(const QString& mask, QWidget* parent = nullptr);

    const QString& mask() const { return _mask; }
    QWidget* okButton() const { return _okButton; }
    // The one line of the masked field, as shown (elided when long).
    QWidget* maskedField() const { return _maskedField; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QString _mask;
    QWidget* _okButton;
    QWidget* _maskedField;
};

// Shows the masking window over the window of `context`, below the app bar;
// a tap outside it or "ok" closes it. Completes when it closes.
QCoro::Task<void> showObfuscationDialog(QWidget* context, const QString& mask);

}  // namespace tovra
