/*
 * Builds an alert window from a title, a scrolling message and a column of buttons, and opens it
 * in a DialogRoute. An action with an icon becomes a link row, whose taps pass through a guard
 * shared by all links; the others become push buttons that run their action directly. The alert
 * does not close itself: an action does that through the route, and the caller's task then gets
 * the value. heightForWidth() repeats the sums of the layout built in the constructor, so margins
 * have to change in both.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"

#include "async/error_text.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace tovra {

namespace {
constexpr int kSide = 20;
constexpr int kGap = 10;
constexpr int kBottom = 15;
const QString kAlertIcon = QStringLiteral("assets/alert.webp");
}  // namespace

PixelAlertDialog::PixelAlertDialog(const QString& title, const QString& message, QList<PixelAlertAction> actions,
                                   bool showIcon, QWidget* parent)
    : QWidget(parent), _title(title), _message(message),
      _window(new PixelWindow(title, 20, showIcon ? kAlertIcon : QString(), this)),
      _messageArea(new QScrollArea), _messageText(new DialogBodyText(message)), _buttonColumn(new QWidget) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_window);

    _messageArea->setFrameShape(QFrame::NoFrame);
    // The message takes the width of the area and wraps to it, which is why no horizontal bar is
    // needed.
    _messageArea->setWidgetResizable(true);
    _messageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _messageArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _messageArea->viewport()->setAutoFillBackground(false);
    _messageArea->setAutoFillBackground(false);
    auto* padded = new QWidget;
    auto* padding = new QVBoxLayout(padded);
    padding->setContentsMargins(kSide, kSide, kSide, 0);
    padding->addWidget(_messageText);
    // setWidget() switches the widget's own background filling on, so it has to be switched off
    // after this call, not before.
    _messageArea->setWidget(padded);
    // The message lies on the window's grey face.
    padded->setAutoFillBackground(false);
    _messageArea->viewport()->setAutoFillBackground(false);
    _messageArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The message takes the spare height and the buttons take none, so in a low window the message
    // scrolls while the buttons keep their place.
    _window->addChild(_messageArea, 1);

    auto* column = new QVBoxLayout(_buttonColumn);
    column->setContentsMargins(kSide, kSide, kSide, kBottom);
    column->setSpacing(kGap);
    for (const PixelAlertAction& action : actions) {
        if (action.iconAsset) {
            auto* link = new PixelLinkButton(*action.iconAsset, action.label);
            // The action is copied into the handler because the list it comes from ends with the
            // constructor.
            const auto onTap = action.onTap;
            link->setOnTap([this, onTap] { tapLink(onTap); });
            _linkButtons << link;
            _buttons << link;
            column->addWidget(link);
        } else {
            // A push button without an action would be disabled, so an empty one is replaced by a
            // function that does nothing.
            auto* button = new PixelActionButton(action.label, action.onTap ? action.onTap : [] {});
            button->setButtonHeight(50);
            button->setFontSize(18);
            button->setHorizontalPadding(8);
            button->setShrinkLabel(true);
            _pushButtons << button;
            _buttons << button;
            column->addWidget(button);
        }
    }
    _window->addChild(_buttonColumn, 0);
}

// The first tap locks all links of the alert until the timer fires, so a quick second tap, even on
// another link, does nothing. An exception from the action is caught so that the timer is still
// started and the links come back; it is logged when the lock ends.
void PixelAlertDialog::tapLink(const std::function<void()>& onTap) {
    if (_linkGuard) return;
    _linkGuard = true;
    for (PixelLinkButton* link : _linkButtons) link->setLinkEnabled(false);
    std::exception_ptr failure;
    try {
        if (onTap) onTap();
    } catch (...) {
        failure = std::current_exception();
    }
    // The timer belongs to this alert: it never fires once the alert is gone.
    QTimer::singleShot(kLinkGuard, this, [this, failure] {
        _linkGuard = false;
        for (PixelLinkButton* link : _linkButtons) link->setLinkEnabled(true);
        if (failure) AppLogger::warning("a link action failed: " + outsideText(errorText(failure)), "PixelAlertDialog");
    });
}

// The frame and 2 * 20 of side margin come off the width before the text is measured. The height
// adds the frame, the title bar, 20 above the text, the text itself and the button column.
int PixelAlertDialog::heightForWidth(int width) const {
    const QMargins frame = PixelFrame::raisedWindow().edges();
    const int textWidth = std::max(0, width - frame.left() - frame.right() - 2 * kSide);
    const int message = kSide + _messageText->heightForWidth(textWidth);
    return frame.top() + frame.bottom() + PixelWindow::kTitleBarHeight + message +
           _buttonColumn->sizeHint().height();
}

QSize PixelAlertDialog::sizeHint() const { return {363, heightForWidth(363)}; }

// The alert has no parent until the route adopts it, and the route deletes itself after closing,
// so nothing is left for the caller to free. With no window to open over, the route is already
// finished and the task yields no value.
QCoro::Task<DialogValue> showPixelAlert(QWidget* context, const QString& title, const QString& message,
                                        QList<PixelAlertAction> actions, bool barrierDismissible, bool showIcon) {
    auto* alert = new PixelAlertDialog(title, message, std::move(actions), showIcon);
    auto* route = new DialogRoute(context, alert, DialogRoute::Barrier::belowHeader, barrierDismissible);
    route->setContentMargins(QMargins(15, 60, 15, 60), 540);
    // The route may be gone when this resumes: only its outcome is read.
    return awaitDialog(route->result());
}

}  // namespace tovra
