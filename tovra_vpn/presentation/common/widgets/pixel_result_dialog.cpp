/*
 * Builds a modal result window with an icon, a message and one button, and returns a task for its
 * closing. ResultWindow stacks the parts in a column and computes its height for a given width
 * from the same sizes. The button's handler closes the dialog first and then runs the caller's
 * callback.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_result_dialog.h"

#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr int kIcon = 48;

class ResultIcon : public QWidget {
public:
    explicit ResultIcon(QString asset) : _asset(std::move(asset)) { setFixedSize(kIcon, kIcon); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PixelImage::draw(painter, rect(), PixelImage::load(_asset));
    }

private:
    QString _asset;
};

// The raised window frame without a title bar.
class ResultWindow : public QWidget {
public:
    ResultWindow(const QString& message, const QString& buttonLabel, bool success, std::function<void()> onTap)
        : _text(new DialogBodyText(message)) {
        const QMargins frame = PixelFrame::raisedWindow().edges();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(frame.left() + 20, frame.top() + 24, frame.right() + 20, frame.bottom() + 16);
        // Zero spacing leaves only the explicit gaps between the parts, which the sum in
        // heightForWidth counts on.
        column->setSpacing(0);
        column->addWidget(new ResultIcon(success ? QStringLiteral("assets/Icon.png") : QStringLiteral("assets/error.webp")),
                          0, Qt::AlignHCenter);
        column->addSpacing(18);
        // Adding the text to the layout makes this window its parent, and so its owner.
        column->addWidget(_text);
        column->addSpacing(20);
        auto* button = new PixelActionButton(buttonLabel, std::move(onTap));
        button->setButtonHeight(50);
        button->setFontSize(18);
        column->addWidget(button);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QMargins m = layout()->contentsMargins();
        // Repeats the constructor's sizes by hand, so a change to a gap, the icon or the button
        // height must be made in both places. A message 40 px high gives 48 + 18 + 40 + 20 + 50 =
        // 176 plus the margins.
        return m.top() + kIcon + 18 + _text->heightForWidth(width - m.left() - m.right()) + 20 + 50 + m.bottom();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPixelFrame(painter, rect(), PixelFrame::raisedWindow());
    }

private:
    DialogBodyText* _text;
};

}  // namespace

QCoro::Task<void> showPixelResultDialog(QWidget* context, const QString& message, const QString& buttonLabel,
                                        std::function<void()> onButton, bool success) {
    // The closer is taken from the context before the route below is created. The callback is
    // moved into the lambda, so onButton must not be used after this point.
    auto onTap = [close = DialogRoute::closer(context), onButton = std::move(onButton)] {
        close();
        if (onButton) onButton();
    };
    auto* window = new ResultWindow(message, buttonLabel, success, std::move(onTap));
    auto* route = new DialogRoute(context, window, DialogRoute::Barrier::full, false);
    // The function is not a coroutine itself: the window and route are created during the call,
    // before the caller awaits the task. The dialog's value is dropped, as callers only learn that
    // it closed.
    return discardValue(awaitDialog(route->result()));
}

}  // namespace tovra
