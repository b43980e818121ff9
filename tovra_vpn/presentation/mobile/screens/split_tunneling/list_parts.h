#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <vector>

namespace tovra {

class PixelActionButton;

// Pieces the split-tunnelling lists and pickers share.
namespace ListParts {
// The footer bar with two buttons of equal width, 50 px high, 12 px apart.
QWidget* pairedFooter(PixelActionButton* first, PixelActionButton* second);
// The footer bar with one full-width button.
QWidget* singleFooter(PixelActionButton* button);
// The rows, scrolling, in the check-box frame that fills the height.
QWidget* sunkenList(const std::vector<QWidget*>& rows);
// A monospace text on the page, wrapped.
QWidget* pageHint(const QString& text, qreal size = 13);
// The text to the start, one line (the count lines).
QWidget* countLine(const QString& text);
// One line of plain text cut with an ellipsis; taps pass through it.
QWidget* plainLine(const QString& text, const QFont& font, const QColor& color, const char* name = nullptr);
// An application's name or file name: a plain line read in its own
// direction, at the start of the row.
QWidget* nameLine(const QString& text, const QFont& font, const QColor& color);
// The centred view of an empty list: an optional 64 px picture, the title
// (tovra 20, white) and the hint below it, at most `hintWidth` wide (0: any).
QWidget* emptyState(const QString& picture, const QString& title, const QString& hint, qreal hintSize,
                    const QColor& hintColor, int hintWidth);
// How far the first scroll area in `content` is scrolled, to keep the
// reader's place across a rebuild; restoreScroll() sets it on the new one.
int scrollOffset(const QWidget* content);
void restoreScroll(QWidget* content, int offset);
}  // namespace ListParts

}  // namespace tovra
