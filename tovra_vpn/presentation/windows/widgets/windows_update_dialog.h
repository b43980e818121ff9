#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace tovra {

class PixelActionButton;
class ProviderContainer;
class WindowsUpdater;

// "update.exe" while an update downloads: progress text, the segment bar
// and a cancel button (CancelButton). It starts the updater it is given after its first
// frame.
class WindowsUpdateDialog : public QWidget {
    Q_OBJECT
public:
    // Black at 75 %: the barrier under the dialog.
    static constexpr QRgb kBarrier = 0xBF000000;

    WindowsUpdateDialog(QString url, std::unique_ptr<WindowsUpdater> updater, QWidget* parent = nullptr);
    ~WindowsUpdateDialog() override;

    WindowsUpdater& updater() const { return *_updater; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    static QCoro::Task<void> _start(QPointer<WindowsUpdateDialog> self);
    static QCoro::Task<void> _cancel(QPointer<WindowsUpdateDialog> self);
    void closeRoute();

    QString _url;
    std::unique_ptr<WindowsUpdater> _updater;
    QWidget* _card;
    PixelActionButton* _cancelButton;
};

// Opens the update dialog for `url` over the root navigator (else over
// `context`'s window), with an updater of `container`'s settings; completes
// when it closes.
QCoro::Task<void> showWindowsUpdateDialog(ProviderContainer& container, QWidget* context, QString url);

}  // namespace tovra
