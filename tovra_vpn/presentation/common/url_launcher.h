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

protected:
    // Opens a link that passed the check.
    virtual void open(const QUrl& url) = 0;
};

// The system's launcher (QDesktopServices); start-up owns one and hands it
// to the views with the other platform services.
class DesktopUrlLauncher final : public UrlLauncher {
protected:
    void open(const QUrl& url) override;
};

}  // namespace tovra
