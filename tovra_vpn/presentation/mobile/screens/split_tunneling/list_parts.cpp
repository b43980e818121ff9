/*
 * Builds the widgets that the split-tunnelling pages have in common, so that they look alike:
 * footers, the framed list, text lines and the empty view. The functions keep no state; each
 * builder returns a new widget without a parent, which the caller has to put in a layout. The last
 * two functions go together around a rebuild: scrollOffset() before the old content is cleared,
 * restoreScroll() once the new content is in place.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/list_parts.h"

#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_footer_bar.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/w95_sunken_box.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tovra::ListParts {

namespace {

// Both footers come through here, so their margins and width limit stay the same.
QWidget* footerOf(QWidget* child) {
    return new PixelFooterBar(child, QMargins(16, 16, 16, 24), PageFrame::kBodyMaxWidth);
}

}  // namespace

QWidget* pairedFooter(PixelActionButton* first, PixelActionButton* second) {
    auto* pair = new QWidget;
    auto* layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (auto* button : {first, second}) {
        button->setButtonHeight(50);
        // Two buttons share the width, so a long translated label may have to shrink;
        // singleFooter() leaves this off.
        button->setShrinkLabel(true);
        layout->addWidget(button, 1);
    }
    return footerOf(pair);
}

QWidget* singleFooter(PixelActionButton* button) {
    button->setButtonHeight(50);
    return footerOf(button);
}

// The rows pass to the column, and are deleted with the returned box. Their order in the vector is
// the order from top to bottom.
QWidget* sunkenList(const std::vector<QWidget*>& rows) {
    auto* column = new QWidget;
    auto* layout = columnOn(column, {}, 0);
    for (QWidget* row : rows) layout->addWidget(row);
    // Takes up the spare height, so that a short list stays at the top.
    layout->addStretch(1);
    auto* scroll = verticalScroll(column);
    scroll->setObjectName("ListScroll");

    auto* box = new W95SunkenBox(scroll);
    // Expanding vertically, so the frame fills the page even when the list is short.
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return box;
}

QWidget* pageHint(const QString& text, qreal size) {
    return new PaintedText(text, {AppFonts::font(AppFonts::robotoMono, size), AppColors::color(AppColors::white),
                                  Qt::AlignLeading | Qt::AlignTop, true, 0, 1.3});
}

QWidget* countLine(const QString& text) {
    return new PaintedText(text, {AppFonts::font(AppFonts::robotoMono, 13), AppColors::color(AppColors::white)});
}

QWidget* plainLine(const QString& text, const QFont& font, const QColor& color, const char* name) {
    auto* line = new PaintedText(text, {font, color});
    // Lets a line inside a tappable row leave the tap to that row.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The object name lets the line be found with findChild().
    if (name) line->setObjectName(name);
    return line;
}

QWidget* nameLine(const QString& text, const QFont& font, const QColor& color) {
    PaintedText::Style style{font, color};
    // The text is read in its own direction, so a Latin name keeps its punctuation in place on a
    // right-to-left page.
    style.ownDirection = true;
    auto* line = new PaintedText(text, style);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    return line;
}

QWidget* emptyState(const QString& picture, const QString& title, const QString& hint, qreal hintSize,
                    const QColor& hintColor, int hintWidth) {
    auto* column = new QWidget;
    column->setObjectName("EmptyState");
    auto* layout = columnOn(column, {}, 0);
    // This stretch and the equal one at the end share the spare height, which centres the block
    // vertically.
    layout->addStretch(1);
    // Without a picture its 16 px gap goes too, so the title does not sit too low.
    if (!picture.isEmpty()) {
        layout->addWidget(new PixelPicture(picture, QSize(64, 64)), 0, Qt::AlignHCenter);
        layout->addSpacing(16);
    }
    layout->addWidget(new PaintedText(title, {AppFonts::font(AppFonts::tovra, 20), AppColors::color(AppColors::white),
                                              Qt::AlignHCenter | Qt::AlignVCenter, true}));
    layout->addSpacing(8);
    auto* text = new PaintedText(hint, {AppFonts::font(AppFonts::robotoMono, hintSize), hintColor,
                                        Qt::AlignHCenter | Qt::AlignTop, true, 0, 1.3});
    layout->addWidget(hintWidth > 0 ? centredColumn(text, hintWidth) : text);
    layout->addStretch(1);
    return column;
}

// Gives 0 for null content and for content without a scroll area, such as a spinner or an empty
// view.
int scrollOffset(const QWidget* content) {
    const auto* area = content ? content->findChild<QScrollArea*>() : nullptr;
    return area ? area->verticalScrollBar()->value() : 0;
}

void restoreScroll(QWidget* content, int offset) {
    auto* area = content ? content->findChild<QScrollArea*>() : nullptr;
    // A new scroll area starts at 0 already, so there is nothing to post.
    if (!area || offset == 0) return;
    // Once laid out: the new content has no height yet.
    QMetaObject::invokeMethod(area, [area = QPointer<QScrollArea>(area), offset] {
        // The area may be gone by the time this runs. The scroll bar limits the value to its
        // range: 900 in a list that now scrolls to 400 gives 400.
        if (area) area->verticalScrollBar()->setValue(offset);
    }, Qt::QueuedConnection);
}

}  // namespace tovra::ListParts
