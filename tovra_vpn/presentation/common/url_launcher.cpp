#include "presentation/common/url_launcher.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

namespace tovra {

namespace {

class DesktopUrlLauncher : public UrlLauncher {
public:
    void launch(const QString& url) override {
        // Only web and messenger links leave the client.
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        if (!parsed.isValid() || (scheme != "https" && scheme != "http" && scheme != "tg")) {
            qWarning() << "UrlLauncher: not opening a link of scheme" << scheme;
            return;
        }
        if (!QDesktopServices::openUrl(parsed)) qWarning() << "UrlLauncher: the system did not open the link";
    }
};

UrlLauncher* current = nullptr;

}  // namespace

UrlLauncher& UrlLauncher::instance() {
    static DesktopUrlLauncher platform;
    return current ? *current : platform;
}

void UrlLauncher::setInstance(UrlLauncher* launcher) { current = launcher; }

}  // namespace tovra
