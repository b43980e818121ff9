// Every dialog and control text of the kit, in all 18 languages, measured
// with the bundled fonts at the sizes the controls use.
#include "kit_fixture.h"

#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/l10n/app_locale.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <vector>

namespace tovra::test {
namespace {

// The alert in a 393 px window is 363 px wide; a button inside it is
// 363 - 7 (window frame) - 40 (side room) wide.
constexpr int kAlertWidth = 363;
constexpr int kButtonWidth = kAlertWidth - 7 - 40;

// The strings belong to the language in use at the time of the call, so useLanguage() has to run
// before l is fetched.
QStringList buttonLabels(const AppLocalizations& l) {
    return {l.ok(),          l.toWebsite(),       l.inBot(),          l.authEnterKeyManually(), l.authImportFromTelegram(),
            l.authImportFromEmail(), l.updateAction(), l.buyKey(),     l.riskDataButton(),       l.yesDelete(),
            l.noDelete(),    l.disconnectButton(), l.notDisconnectButton(), l.reconnectAction(), l.cancelAction(),
            l.closeAction(), l.tryAgain(),        l.continueAction()};
}

QStringList titles(const AppLocalizations& l) {
    return {l.error(), l.alertTitle(), l.subscriptionRenewalTitle(), l.warningTitle(), l.deleteKeyQuestion(),
            l.keysAddedTitle()};
}

QStringList messages(const AppLocalizations& l) {
    return {l.keyReissuedMessage(), l.sessionExpiredMessage(), l.subscriptionRenewalDescr2(), l.alienKeyDescription(),
            l.deleteKeyCannotUndo(), l.changeConnectedKeyDescription(), l.locationReconnectRequired(),
            l.maskReconnectRequired(), l.graceTariffDescr(), l.qrKeysAddedSuccess(), l.qrKeysAddError(),
            l.keysAddedMessage(), l.keysPartlyFailedMessage(), l.userNotFoundMessage(), l.somethingWentWrong()};
}

// Runs its tests once per language code. The code picks the strings and the direction, and goes
// into the failure messages to tell which language broke.
class TextFit : public KitTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        KitTest::SetUp();
        useLanguage(GetParam());
        // Widgets in these tests have no parent to inherit a direction from, so tests that depend
        // on it set this value on each one.
        direction = QString(GetParam()) == "ar" || QString(GetParam()) == "fa" ? Qt::RightToLeft : Qt::LeftToRight;
    }
    Qt::LayoutDirection direction = Qt::LeftToRight;
};

TEST_P(TextFit, AlertButtonCaptionsFitOnOneLineAtFifteenPixelsOrMore) {
    for (const QString& label : buttonLabels(AppLocalizations::of())) {
        PixelActionButton button(label, [] {});
        button.setShrinkLabel(true);
        // Direction and width are set before captionSize() is read, because the size the label
        // shrinks to depends on the room it gets.
        button.setLayoutDirection(direction);
        button.resize(kButtonWidth, 50);
        const qreal size = button.captionSize();
        // Measures the label afresh at the size the button settled on. A label that is still too
        // wide after shrinking fails here, with that size in the message.
        EXPECT_TRUE(ShrinkToFitText::fits(label, AppFonts::buttonLabel(size), button.captionRect().width()))
            << GetParam() << ": \"" << label.toStdString() << "\" at " << size;
    }
}

TEST_P(TextFit, LinkRowLabelsAreNotCut) {
    const AppLocalizations& l = AppLocalizations::of();
    for (const QString& label : {l.graceTariffBot(), l.graceTariffWebsite()}) {
        PixelLinkButton row("assets/TG.webp", label);
        row.resize(kButtonWidth, row.sizeHint().height());
        // The half pixel absorbs rounding between the label's box and the fractional text width: a
        // label 200.4 wide passes in a box of 200.
        EXPECT_GE(row.labelRect().width() + 0.5, QFontMetricsF(AppFonts::rowLabel()).horizontalAdvance(label))
            << GetParam() << ": " << label.toStdString();
    }
}

TEST_P(TextFit, AlertTitlesAreNotElided) {
    const AppLocalizations& l = AppLocalizations::of();
    // At 20 px in one line the French one is too long for a 363 px alert;
    // the title bar cuts it with an ellipsis and keeps the icon.
    const bool renewalTooLong = QString(GetParam()) == "fr";
    for (const QString& title : titles(l)) {
        PixelWindow window(title, 20, "assets/alert.webp");
        window.setLayoutDirection(direction);
        window.resize(kAlertWidth, 100);
        window.show();
        if (renewalTooLong && title == l.subscriptionRenewalTitle()) {
            // U+2026 is the ellipsis character. The French title must end in it, which proves the
            // bar cut the text instead of letting it run over.
            EXPECT_TRUE(window.shownTitle().endsWith(QChar(0x2026))) << GetParam();
            EXPECT_EQ(window.titleIconRect().width(), 24);
            // A cut title can't equal the full one, so the comparison below is skipped for it.
            continue;
        }
        // shownTitle() gives the title after any cutting, so equality means that nothing was
        // dropped.
        EXPECT_EQ(window.shownTitle(), title) << GetParam();
    }
}

TEST_P(TextFit, MessagesWrapWithoutOverflowingTheAlert) {
    for (const QString& message : messages(AppLocalizations::of())) {
        DialogBodyText text(message);
        text.setLayoutDirection(direction);
        // The width goes in as an argument, 363 - 7 - 40 = 316, so the text needs no resize first.
        // It is the same room the buttons get.
        EXPECT_FALSE(text.overflows(kAlertWidth - 7 - 40)) << GetParam() << ": " << message.toStdString();
    }
}

TEST_P(TextFit, SearchHintsFitAtElevenPixelsOrMore) {
    const AppLocalizations& l = AppLocalizations::of();
    // The entry of a field across a 393 px window less 15 px margins.
    const qreal entry = 393 - 30 - 8 - 33 - 28;
    for (const QString& hint : {l.searchHint(), l.splitTunnelingSearchAppsHint(), l.splitTunnelingSearchAppsPackageHint()}) {
        const QFont style = AppFonts::font(AppFonts::tovra, 14, QFont::Medium);
        // Shrinks from 14 px down to 11 at the least, in an entry of 294 px. The result alone
        // doesn't prove a fit, since a hint may still be too wide at 11, so fits() measures it
        // again at that size.
        const qreal size = ShrinkToFitText::fittingSize(hint, style, 11, entry);
        EXPECT_TRUE(ShrinkToFitText::fits(hint, AppFonts::withPixelSize(style, size), entry))
            << GetParam() << ": " << hint.toStdString();
    }
}

TEST_P(TextFit, BurmeseUsesItsFallbackAndOtherScriptsHaveGlyphs) {
    const QString text = AppLocalizations::of().alertTitle() + AppLocalizations::of().closeAction();
    QTextLayout layout(text, AppFonts::buttonLabel(18));
    layout.beginLayout();
    // The line gets no width, so it takes the whole text and the glyph runs below cover all of it.
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        // Glyph index 0 is the font's "missing glyph" box, so a single one means that no font in
        // use has the character.
        for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << GetParam() << ": a missing glyph";
        if (QString(GetParam()) == "my") {
            // A glyph run has a single font, so checking each run shows that no part of the
            // Burmese text came from another family.
            EXPECT_EQ(run.rawFont().familyName(), AppFonts::notoSansMyanmarUI);
        }
    }
}

std::vector<const char*> allLanguageCodes() {
    // Holds bare pointers that the tests later read as C strings, so the text behind each code
    // must stay alive and end in a null.
    std::vector<const char*> codes;
    for (AppLanguage language : AppLanguage::values())
        codes.push_back(language.code().data());
    return codes;
}

// The list comes from AppLanguage::values(), so a language added there is run through every
// TextFit test without a change here.
INSTANTIATE_TEST_SUITE_P(AllLanguages, TextFit, ::testing::ValuesIn(allLanguageCodes()));

// Justified body text spreads a line's slack over all its spaces in Arabic
// and Persian as in English: each line but a paragraph's last reaches both
// edges, and no gap between words takes the slack alone.
TEST_F(KitTest, JustifiedRightToLeftBodyTextSpreadsItsLinesOverTheirSpaces) {
    constexpr int kWidth = 300;
    for (const char* code : {"ar", "fa", "en"}) {
        useLanguage(code);
        const AppLocalizations& l = AppLocalizations::of();
        for (const QString& text : {l.qrAuthInstruction(), l.alienKeyDescription(), l.keyReissuedMessage()}) {
            SCOPED_TRACE(std::string(code) + ": " + text.toStdString());
            DialogBodyText body(text);
            body.setLayoutDirection(QString(code) == "en" ? Qt::LeftToRight : Qt::RightToLeft);
            // Taking the height from heightForWidth() lets the picture below hold all the wrapped
            // lines at this width.
            body.resize(kWidth, body.heightForWidth(kWidth));
            QImage shot(body.size(), QImage::Format_RGB32);
            shot.fill(Qt::white);
            // DrawChildren alone leaves out the widget's own background, so the white fill stays
            // behind the text and dark pixels can be taken as ink.
            body.render(&shot, {}, {}, QWidget::DrawChildren);
            const QStringList lines = body.shownLines(kWidth);
            const qreal space = QFontMetricsF(AppFonts::dialogBody()).horizontalAdvance(' ');
            // A paragraph's last line, and a line of one word, are not spread.
            QList<bool> spread;
            for (const QString& paragraph : text.split('\n')) {
                // shownLines() returns a flat list that doesn't tell where paragraphs end. Laying
                // out each paragraph alone at the same width finds its last line: one of three
                // lines with spaces gives true, true, false.
                const QStringList shown = DialogBodyText(paragraph).shownLines(kWidth);
                for (qsizetype i = 0; i < shown.size(); ++i) spread << (i + 1 < shown.size() && shown[i].contains(' '));
            }
            // spread is indexed by the line numbers of the whole text. If the separate layouts
            // gave another count, flags would land on the wrong lines.
            ASSERT_EQ(spread.size(), lines.size());
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (!spread[i]) continue;
                // Line i is taken to fill the band of kBodyLineHeight pixels that starts here, so
                // the picture can be checked line by line.
                const int top = static_cast<int>(i * AppFonts::kBodyLineHeight);
                QList<int> inkColumns;
                for (int x = 0; x < shot.width(); ++x) {
                    bool ink = false;
                    // A column counts as ink once one pixel in the band is darker than grey 160;
                    // paler edge smoothing is ignored.
                    for (int y = top; !ink && y < top + AppFonts::kBodyLineHeight && y < shot.height(); ++y)
                        ink = qGray(shot.pixel(x, y)) < 160;
                    if (ink) inkColumns << x;
                }
                ASSERT_FALSE(inkColumns.isEmpty()) << "line " << i;
                // Glyphs rarely fill their box to the edge, so ink may start as late as column 4
                // and, below, end as early as 295 of 0-299.
                EXPECT_LE(inkColumns.first(), 4) << "line " << i << " starts away from the left edge";
                EXPECT_GE(inkColumns.last(), kWidth - 5) << "line " << i << " ends away from the right edge";
                // With two spaces or more, no gap takes the slack alone.
                if (lines[i].count(' ') < 2) continue;
                QList<int> gaps;
                // Counts the blank columns between neighbouring ink columns: 10 and 14 give 3,
                // touching ones give 0. Gaps between letters are in the list too, but after
                // sorting the widest come first.
                for (qsizetype c = 1; c < inkColumns.size(); ++c) gaps << inkColumns[c] - inkColumns[c - 1] - 1;
                std::sort(gaps.begin(), gaps.end(), std::greater<>());
                ASSERT_GE(gaps.size(), 2);
                // Compares the two widest gaps. With a space of 4 px, 12 and 11 pass, as 12 <= 11
                // + 4 + 2, while 40 beside 4 fails, as 40 > 10: there one gap took the slack.
                EXPECT_LE(gaps[0], gaps[1] + space + 2) << "line " << i << ": gaps of " << gaps[0] << " and " << gaps[1];
            }
        }
    }
}

// The last line of a body text, and its only line, sit at its start: at
// the right in Arabic and Persian (they were drawn at the left, "لا يمكن
// التراجع عن هذا الإجراء" at x 39-232 of a box ending at 355), at the left
// in English and Burmese. Lines before a paragraph's last reach both edges.
TEST_F(KitTest, BodyTextLinesStartAtTheirParagraphsStart) {
    constexpr int kWidth = 300;
    for (const char* code : {"ar", "fa", "en", "my"}) {
        useLanguage(code);
        const AppLocalizations& l = AppLocalizations::of();
        const bool rightToLeft = QString(code) == "ar" || QString(code) == "fa";
        for (const QString& text : {l.deleteKeyCannotUndo(), l.deeplinkAlreadySignedIn(), l.qrAuthInstruction(),
                                    l.newVersionDescrWindows(), l.keyUpdateFailed()}) {
            SCOPED_TRACE(std::string(code) + ": " + text.toStdString());
            DialogBodyText body(text);
            body.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
            body.resize(kWidth, body.heightForWidth(kWidth));
            QImage shot(body.size(), QImage::Format_RGB32);
            shot.fill(Qt::white);
            body.render(&shot, {}, {}, QWidget::DrawChildren);
            const QStringList lines = body.shownLines(kWidth);
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // A blank line between paragraphs has no ink and would trip the ASSERT below.
                if (lines[i].isEmpty()) continue;
                const int top = static_cast<int>(i * AppFonts::kBodyLineHeight);
                int first = -1, last = -1;
                for (int x = 0; x < shot.width(); ++x) {
                    for (int y = top; y < top + AppFonts::kBodyLineHeight && y < shot.height(); ++y) {
                        if (qGray(shot.pixel(x, y)) >= 160) continue;
                        // first is set once and last is overwritten by each later ink column, so
                        // after the scan they hold the leftmost and rightmost ink. The break moves
                        // on to the next column after one dark pixel.
                        if (first < 0) first = x;
                        last = x;
                        break;
                    }
                }
                // first is still -1 if no column had ink; without this stop, that value would pass
                // the left edge check.
                ASSERT_GE(first, 0) << "line " << i << " has no ink";
                // Only the edge where reading starts is checked, since a short last line need not
                // reach the other. In Arabic, ink from 180 to 297 passes, while ink from 2 to 120
                // fails, as 120 < 295.
                if (rightToLeft) {
                    EXPECT_GE(last, kWidth - 5) << "line " << i << " ends at " << last << ", away from the right edge";
                } else {
                    EXPECT_LE(first, 4) << "line " << i << " starts at " << first << ", away from the left edge";
                }
            }
        }
    }
}

}  // namespace
}  // namespace tovra::test
