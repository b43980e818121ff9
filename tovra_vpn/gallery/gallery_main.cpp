// tovra_gallery: shows every control and dialog of the interface kit, or
// writes each state to a PNG file.
//
//   tovra_gallery [--lang CODE] [--shots DIR]
//
// With --shots the pictures go to DIR/<lang>/<name>.png for the language
// given (default: English, Arabic and Burmese), and the program exits.
#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/gallery/gallery_pages.h"
#include "tovra_vpn/l10n/app_locale.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// A code that `fromCode` does not know falls back to left-to-right, so callers need not check for
// it first.
Qt::LayoutDirection directionOf(const QString& code) {
    const auto language = tovra::AppLanguage::fromCode(code.toStdString());
    return language && language->textDirection() == tovra::TextDirection::rightToLeft ? Qt::RightToLeft
                                                                                       : Qt::LeftToRight;
}

// Returns the program's exit code: 0 once each language is written, 1 at the first picture that
// cannot be saved. Pictures written before that stay on disk.
int writeShots(const QString& dir, const QStringList& codes) {
    for (const QString& code : codes) {
        // `allShots` looks up labels as soon as it is called, so the scope has to be live before
        // it. It ends with the loop pass, before the next language installs its own.
        tovra::LocalizationScope scope{tovra::AppLocale(code)};
        const Qt::LayoutDirection direction = directionOf(code);
        QApplication::setLayoutDirection(direction);
        const QString out = QDir(dir).filePath(code);
        QDir().mkpath(out);
        for (const auto& shot : tovra::gallery::allShots(direction)) {
            const QString file = QDir(out).filePath(shot.name + ".png");
            if (!shot.render().save(file)) {
                std::fprintf(stderr, "tovra_gallery: cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
        std::printf("tovra_gallery: wrote %s\n", qPrintable(out));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Pictures need no display.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--shots") == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin inside this constructor, so the loop above has to read argv by
    // hand; the parser below runs too late to influence it.
    QApplication app(argc, argv);
    tovra::AppTheme::install(app);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"lang", "Interface language (ar, de, en, ...).", "code"});
    parser.addOption({"shots", "Write every state to DIR/<lang>/<name>.png and exit.", "dir"});
    parser.process(app);

    const QString code = parser.isSet("lang") ? parser.value("lang") : QStringLiteral("en");
    // Checked here because `LocalizationScope` throws on an unsupported locale. The exit code 2
    // tells a bad argument from the 1 of a failed write.
    if (!tovra::isSupportedLocale(tovra::AppLocale(code))) {
        std::fprintf(stderr, "tovra_gallery: unknown language %s\n", qPrintable(code));
        return 2;
    }
    if (parser.isSet("shots"))
        return writeShots(parser.value("shots"), parser.isSet("lang") ? QStringList{code} : QStringList{"en", "ar", "my"});

    // Lives until `main` returns, so the catalogue outlasts both the rendering below and the event
    // loop.
    tovra::LocalizationScope scope{tovra::AppLocale(code)};
    const Qt::LayoutDirection direction = directionOf(code);
    QApplication::setLayoutDirection(direction);
    QScrollArea area;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    for (const auto& shot : tovra::gallery::allShots(direction)) {
        auto* caption = new QLabel(shot.name);
        auto* picture = new QLabel;
        // Each shot is rendered once, before the window appears; the window shows still pictures,
        // not working controls.
        picture->setPixmap(QPixmap::fromImage(shot.render()));
        layout->addWidget(caption);
        layout->addWidget(picture);
    }
    // The scroll area takes ownership of the column and sizes it from its size hint at this
    // moment, so the layout must be filled first.
    area.setWidget(column);
    area.resize(460, 800);
    area.setWindowTitle(QStringLiteral("tovra_gallery"));
    area.show();
    return app.exec();
}
