#pragma once

#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_action.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <chrono>

class QScrollArea;

namespace tovra {

class PixelActionButton;
class PixelLinkButton;
class PixelWindow;

// The message window: a PixelWindow with the title (and the warning icon),
// a justified monospace message that scrolls when long, and the actions as
// full-width buttons. Link rows go through a guard that ignores further taps
// for 800 ms after one.
class PixelAlertDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLinkGuard{800};

    PixelAlertDialog(const QString& title, const QString& message, QList<PixelAlertAction> actions, bool showIcon,
                     QWidget* parent = nullptr);

    bool linkGuardSet() const { return _linkGuard; }
    const QList<PixelActionButton*>& pushButtons() const { return _pushButtons; }
    const QList<PixelLinkButton*>& linkButtons() const { return _linkButtons; }
    // Every button, top to bottom.
    const QList<QWidget*>& buttons() const { return _buttons; }
    PixelWindow* window() const { return _window; }
    QScrollArea* messageArea() const { return _messageArea; }
    const QString& message() const { return _message; }
    const QString& title() const { return _title; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void tapLink(const std::function<void()>& onTap);

    QString _title;
    QString _message;
    PixelWindow* _window;
    QScrollArea* _messageArea;
    QWidget* _messageText;
    QWidget* _buttonColumn;
    QList<QWidget*> _buttons;
    QList<PixelActionButton*> _pushButtons;
    QList<PixelLinkButton*> _linkButtons;
    bool _linkGuard = false;
};

// Opens an alert over the window of `context` (a barrier that dims all but
// the top 81 px) and completes with the value it is closed with.
QCoro::Task<DialogValue> showPixelAlert(QWidget* context, const QString& title, const QString& message,
                                        QList<PixelAlertAction> actions, bool barrierDismissible = false,
                                        bool showIcon = true);

}  // namespace tovra
