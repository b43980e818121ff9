#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace tovra {

// "masking.exe": what traffic masking does and the mask in use; OkButton
// closes it.
class ObfuscationDialog : public QWidget {
    Q_OBJECT
public:
    explicit ObfuscationDialog(const QString& mask, QWidget* parent = nullptr);

    const QString& mask() const { return _mask; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QString _mask;
};

// Shows the masking window over the window of `context`, below the app bar;
// a tap outside it or "ok" closes it. Completes when it closes.
QCoro::Task<void> showObfuscationDialog(QWidget* context, const QString& mask);

}  // namespace tovra
