#pragma once

class QLayout;

namespace tovra {

// What becomes of the widgets a cleared layout held, until they go on the
// loop's next turn: left as they are, or hidden at once.
enum class ClearedWidgets { leave, hide };

// Empties `layout` for a rebuild: each item is taken out and deleted, and
// each widget deleted later, since the caller may be running inside one.
void clearLayout(QLayout* layout, ClearedWidgets widgets = ClearedWidgets::leave);

}  // namespace tovra
