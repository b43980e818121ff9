#pragma once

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
// How far the first scroll area in `content` is scrolled, to keep the
// reader's place across a rebuild; restoreScroll() sets it on the new one.
int scrollOffset(const QWidget* content);
void restoreScroll(QWidget* content, int offset);
}  // namespace ListParts

}  // namespace tovra
