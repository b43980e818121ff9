#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tovra::key_form {

// The parts of the key form: its fields, their labels and the paste button.

QColor lightGrey();
// Clear background, black text, no predictive input: the editor sits on a
// sunken box that draws the field.
void makeTransparent(QWidget* editor);
QFont fieldFont(qreal size);
// A sunken light box with the editor over its grey hint; the hint shows
// while the editor is empty.
QWidget* pixelInput(QWidget* editor, const QString& hint, bool singleLine, std::optional<int> height,
                    std::function<bool()> isEmpty);
QWidget* fieldLabel(const QString& text);
// "pasteButton": the paste icon over its word in a sunken box of `height`.
QWidget* pasteButton(std::function<void()> onTap, int height);

}  // namespace tovra::key_form
