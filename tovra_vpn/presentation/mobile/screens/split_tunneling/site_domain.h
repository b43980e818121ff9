#pragma once

#include <QString>

namespace tovra {

// What the add-site dialog reduces an entry to: trimmed, lower-cased, one
// leading "http://" or "https://" and then one "www." removed, and cut
// before the first "/". Ports, queries and fragments stay (and then fail).
QString _normalizeDomain(const QString& text);

// Whether the reduced entry is a domain: two or more dot-separated labels of
// lower-case ASCII letters, digits and inner hyphens.
bool _looksLikeDomain(const QString& text);

}  // namespace tovra
