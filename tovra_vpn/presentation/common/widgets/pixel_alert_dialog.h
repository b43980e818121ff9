#pragma once

#include "presentation/common/widgets/dialog_route.h"
#include "presentation/common/widgets/pixel_alert_action.h"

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

    bool linkGuardSet() const { return linkGuard_; }
    const QList<PixelActionButton*>& pushButtons() const { return pushButtons_; }
    const QList<PixelLinkButton*>& linkButtons() const { return linkButtons_; }
    // Every button, top to bottom.
    const QList<QWidget*>& buttons() const { return buttons_; }
    PixelWindow* window() const { return window_; }
    QScrollArea* messageArea() const { return messageArea_; }
    const QString& message() const { return message_; }
    const QString& title() const { return title_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void tapLink(const std::function<void()>& onTap);

    QString title_;
    QString message_;
    PixelWindow* window_;
    QScrollArea* messageArea_;
    QWidget* messageText_;
    QWidget* buttonColumn_;
    QList<QWidget*> buttons_;
    QList<PixelActionButton*> pushButtons_;
    QList<PixelLinkButton*> linkButtons_;
    bool linkGuard_ = false;
};

// Opens an alert over the window of `context` (a barrier that dims all but
// the top 81 px) and completes with the value it is closed with.
QCoro::Task<DialogValue> showPixelAlert(QWidget* context, const QString& title, const QString& message,
                                        QList<PixelAlertAction> actions, bool barrierDismissible = false,
                                        bool showIcon = true);

// The route of the alert that showPixelAlert opened last over `context`'s
// window, for tests and the gallery.
DialogRoute* topmostDialog(const QWidget* context);

}  // namespace tovra
