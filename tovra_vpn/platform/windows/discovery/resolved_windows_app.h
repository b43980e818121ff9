#pragma once

#include <QString>

namespace tovra {

// The executable to route for a picked file.
struct ResolvedWindowsApp {
    QString exeName;
    QString path;

    bool operator==(const ResolvedWindowsApp&) const = default;
};

}  // namespace tovra
