// Values of left-to-right scripts (paths, addresses, file names) inside
// right-to-left texts: each reads as written, its punctuation at its own
// edges.
#include "tovra_vpn/core/router/error_page.h"
#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QTextLayout>

namespace tovra::test {
namespace {

// Where the character at `index` of `text` is drawn when the text is laid
// out on one line in `direction` with `font`: the left of its glyphs.
qreal drawnAt(const QString& text, qsizetype index, Qt::LayoutDirection direction, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    const QList<QGlyphRun> runs = line.glyphRuns(static_cast<int>(index), 1);
    return runs.isEmpty() ? -1 : runs.front().boundingRect().left();
}

// Whether `value` inside `text` is drawn left to right, character after character.
::testing::AssertionResult readsAsWritten(const QString& text, const QString& value, const QFont& font) {
    const qsizetype start = text.indexOf(value);
    if (start < 0) return ::testing::AssertionFailure() << "no \"" << value.toStdString() << "\" in the text";
    for (qsizetype i = 1; i < value.size(); ++i) {
        const qreal before = drawnAt(text, start + i - 1, Qt::RightToLeft, font);
        const qreal after = drawnAt(text, start + i, Qt::RightToLeft, font);
        if (!(before < after)) {
            return ::testing::AssertionFailure() << "\"" << value.mid(i - 1, 1).toStdString() << "\" at " << before
                                                 << " is not left of \"" << value.mid(i, 1).toStdString() << "\" at "
                                                 << after;
        }
    }
    return ::testing::AssertionSuccess();
}

using BidiValuesTest = UiTest;

TEST_F(BidiValuesTest, APathOnARightToLeftErrorPageReadsAsWritten) {
    useLanguage("ar");
    QApplication::setLayoutDirection(Qt::RightToLeft);
    Navigator& nav = makeNavigator();
    for (const QString location : {"/no-such-page", "/a/b?x=1", "/no/such/page"}) {
        SCOPED_TRACE(location.toStdString());
        nav.go(location);
        auto* page = qobject_cast<ErrorPage*>(nav.currentPage());
        ASSERT_NE(page, nullptr);
        const QString text = page->message()->text();
        const QFont font = page->message()->font();
        EXPECT_TRUE(readsAsWritten(text, location, font)) << text.toStdString();
        // The Arabic words stand right of the path, where an Arabic line starts.
        EXPECT_GT(drawnAt(text, 0, Qt::RightToLeft, font),
                  drawnAt(text, text.indexOf(location) + location.size() - 1, Qt::RightToLeft, font));
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(BidiValuesTest, FileEndingsInRightToLeftTextsReadAsWritten) {
    const QFont font = AppFonts::font(AppFonts::tovra, 16);
    for (const char* code : {"ar", "fa"}) {
        const auto texts = lookupAppLocalizations(AppLocale(QString::fromLatin1(code)));
        for (const QString& text : {texts->splitTunnelingSearchAppsHint(), texts->splitTunnelingNotExeFile()}) {
            SCOPED_TRACE(std::string(code) + ": " + text.toStdString());
            if (!text.contains(".exe")) continue;
            EXPECT_TRUE(readsAsWritten(text, ".exe", font));
        }
    }
}

}  // namespace
}  // namespace tovra::test
