#pragma once

#include <QString>

namespace tovra {

// Hands outside links to the platform (browser, messenger). Callers neither
// wait for it nor look at whether it worked.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual void launch(const QString& url) = 0;

    // The process-wide launcher: the platform's unless one was set.
    static UrlLauncher& instance();
    // Replaces it (tests, stand-ins); nullptr restores the platform's.
    static void setInstance(UrlLauncher* launcher);
};

}  // namespace tovra
