#pragma once

#include <QString>

namespace tovra {

class AppRoutes {
public:
    // The edit screen of a key; the id goes in unchanged.
    static QString keyDetailsPath(const QString& keyId) { return QStringLiteral("/keys/") + keyId; }
};

// The extra of "/keys/add" when a link asked to add a key: the screen opens
// filled with it, and the user confirms.
struct AddKeyPrefill {
    QString url;
};

}  // namespace tovra
