#pragma once

#include <QString>

namespace tovra {

// `value` as it goes into a text of the interface: in a right-to-left
// interface a first-strong isolate (U+2068 ... U+2069), so an address, path,
// file name or search keeps its own reading order and its punctuation at its
// own edges ("/no-such-page" would otherwise read "no-such-page/"); a value
// with no strong letter reads left to right. Unchanged in a left-to-right
// interface, where nothing reorders it.
QString isolatedValue(const QString& value, Qt::LayoutDirection direction);
// The same in the direction of the application.
QString isolatedValue(const QString& value);

}  // namespace tovra
