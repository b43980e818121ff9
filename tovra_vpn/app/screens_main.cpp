// Renders every route of the client, in English, Arabic and Burmese (or the
// languages given with --lang), to DIR/<lang>/<nn>-<path>.png for review.
//
//   tovra_screens DIR [--lang CODE]...
#include "core/router/navigator.h"
#include "app/split_tunneling_samples.h"
#include "core/router/routes.h"
#include "presentation/common/platform/standin_platform_services.h"
#include "presentation/common/styles/app_theme.h"
#include "presentation/common/ui_clock.h"
#include "presentation/providers/provider_container.h"
#include "presentation/providers/settings_provider.h"
#include "presentation/windows/windows_app.h"

#include <QApplication>
#include <QDir>
#include <QThread>

#include <cstdio>

namespace {

// A location that a route's pattern takes.
QString sampleLocation(const QString& pattern) {
    QString location = pattern;
    // Placeholders become fixed values, so a pattern ending in "/:keyId" turns into a location
    // ending in "/sample-key". Patterns without placeholders pass through unchanged.
    location.replace(":keyId", "sample-key").replace(":category", "all");
    if (location == "/auth/email/code") location += "?email=user%40example.com";
    return location;
}

// Only the path counts, so a query never reaches the file name: index 3 with
// "/auth/email/code?email=..." gives "03-auth-email-code.png". The root path would leave a bare
// "-", so index 1 with "/" gives "01-splash.png".
QString fileName(int index, const QString& location) {
    QString path = QUrl(location).path();
    path.replace('/', '-');
    if (path == "-") path = "-splash";
    return QString("%1%2.png").arg(index, 2, 10, QChar('0')).arg(path);
}

// Five rounds with a short sleep, at least about 25 ms in all, give queued events and short timers
// several chances to run before a picture is taken.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is shown only the program name, so it does not interpret DIR or --lang. QApplication
    // keeps a reference to this count, so it has to live as long as the application.
    static int qtArgc = 1;
    QApplication app(qtArgc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [--lang CODE]...\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QStringList languages;
    // Arguments are read in pairs: "DIR --lang en --lang ar" has argc 6, so i takes 2 and 4. A
    // last argument without a partner is not read.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--lang") == 0) languages << QString::fromLocal8Bit(argv[i + 1]);
    }
    if (languages.isEmpty()) languages = {"en", "ar", "my"};

    using namespace tovra;
    AppTheme::install(app);
    QStringList locations;
    for (const auto& route : appRoutes()) locations << sampleLocation(route.pattern);
    locations << "/no-such-page";

    int written = 0;
    for (const QString& language : languages) {
        std::vector<ProviderOverride> overrides = splitTunnelingSampleOverrides();
        overrides.push_back(localeProvider.overrideWithValue(language.toStdString()));
        // Each language gets its own container, clock, platform and view. The view is declared
        // last, so it is destroyed before the objects it was given.
        ProviderContainer container(std::move(overrides));
        storeSplitTunnelingSamples(container);
        ManualUiClock clock;
        StandinPlatform platform;
        WindowsApp view(container, clock, platform.services());
        view.resize(393, 752);
        view.show();
        QDir().mkpath(out + "/" + language);
        for (int i = 0; i < locations.size(); ++i) {
            view.navigator().go(locations[i]);
            settle();
            const QString target = out + "/" + language + "/" + fileName(i + 1, locations[i]);
            if (!view.grab().save(target)) {
                std::fprintf(stderr, "tovra_screens: cannot write %s\n", qPrintable(target));
                return 1;
            }
            ++written;
        }
        int extra = locations.size();
        // Numbering goes on after the routes: with 20 locations the first extra picture is number
        // 21.
        shootSplitTunnelingExtras(view.navigator(), view, [&](const QString& name) {
            const QString target = QString("%1/%2/%3-%4.png").arg(out, language).arg(++extra, 2, 10, QChar('0')).arg(name);
            if (view.grab().save(target)) ++written;
        });
        // Waits of the pages end before their views go.
        view.navigator().go("/no-such-page");
        clock.advance(std::chrono::hours(1));
        settle();
    }
    std::printf("tovra_screens: %d pictures in %s\n", written, qPrintable(out));
    return 0;
}
