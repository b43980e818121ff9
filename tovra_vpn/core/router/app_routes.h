#pragma once

#include <QString>

namespace tovra {

class AppRoutes {
public:
    // The edit screen of a key; the id goes in unchanged.
    static QString keyDetailsPath(const QString& keyId) { return QStringLiteral("/keys/") + keyId; }
};

}  // namespace tovra
