#pragma once

#include <QString>
#include <QUrl>

namespace tovra {

// Hands outside links to the platform (browser, messenger, mail, store).
// Callers neither wait for it nor look at whether it worked. Links come
// from the backend, so only https, tg and mailto links and the store's
// product page leave the client; anything else is refused and logged.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    // Checks `url` and, when it may leave, hands it to open().
    void launch(const QString& url);

    // Whether a link may be handed to the platform; the parsed link when so.
    static bool isAllowed(const QString& url, QUrl* parsed = nullptr);

    // The process-wide launcher: the platform's unless one was set.
    static UrlLauncher& instance();
    // Replaces it (tests, stand-ins); nullptr restores the platform's.
    static void setInstance(UrlLauncher* launcher);

protected:
    // Opens a link that passed the check.
    virtual void open(const QUrl& url) = 0;
};

}  // namespace tovra
