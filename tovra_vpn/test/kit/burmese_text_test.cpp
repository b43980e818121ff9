// Burmese wraps between words and leaves room for its stacked marks; text in
// other scripts is laid out exactly as before.
#include "kit_fixture.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/l10n/gen/app_localizations_index.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/myanmar_text.h"
#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/common/widgets/wrapped_label.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tovra::test {
namespace {

constexpr char16_t kZwsp = 0x200B;

// Signs that attach to the letter before them: dependent vowels, asat,
// medials, tone marks and their kin.
bool attachesToPrevious(char16_t c) {
    return (c >= 0x102B && c <= 0x103E) || (c >= 0x1056 && c <= 0x1059) || (c >= 0x105E && c <= 0x1060) ||
           (c >= 0x1062 && c <= 0x1064) || (c >= 0x1067 && c <= 0x106D) || (c >= 0x1071 && c <= 0x1074) ||
           (c >= 0x1082 && c <= 0x108D) || c == 0x108F || (c >= 0x109A && c <= 0x109D);
}

// Why breaking between `before` and `after` splits a syllable; empty when it
// does not.
QString syllableSplit(const QString& before, const QString& after) {
    if (before.isEmpty() || after.isEmpty()) return {};
    if (attachesToPrevious(after.at(0).unicode())) return QStringLiteral("a line starts with a sign of the letter before");
    if (before.back().unicode() == 0x1039) return QStringLiteral("a line ends with a virama");
    // A consonant killed by asat or virama closes the syllable before it.
    if (after.size() > 1 && (after.at(1).unicode() == 0x103A || after.at(1).unicode() == 0x1039))
        return QStringLiteral("a line starts with the final consonant of the syllable before");
    return {};
}

QString withoutSpaces(QString text) {
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

// Every break of `lines` lies between syllables, and the lines hold exactly
// the text's characters: nothing lost, no break mark shown.
void expectSyllableBreaks(const QStringList& lines, const QString& text, const std::string& where) {
    ASSERT_FALSE(lines.isEmpty()) << where;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString why = syllableSplit(lines.at(i - 1), lines.at(i));
        EXPECT_TRUE(why.isEmpty()) << where << ": " << why.toStdString() << ": \"" << lines.at(i - 1).toStdString()
                                   << "\" | \"" << lines.at(i).toStdString() << "\"";
    }
    const QString joined = lines.join(QString());
    EXPECT_FALSE(joined.contains(QChar(kZwsp))) << where;
    EXPECT_EQ(withoutSpaces(joined).toStdString(), withoutSpaces(text).toStdString()) << where;
}

QFont wrapFont() { return AppFonts::font(AppFonts::tovra, 16); }

struct Layout {
    const char* name;
    std::function<QStringList(const QString& text, int width)> lines;
};

QList<Layout> layouts() {
    return {
        {"DialogBodyText", [](const QString& text, int width) { return DialogBodyText(text).shownLines(width); }},
        {"ShrinkToFitText",
         [](const QString& text, int width) { return ShrinkToFitText::wrappedLines(text, wrapFont(), width, 100); }},
        {"WrappedLabel",
         [](const QString& text, int width) {
             WrappedLabel label(text);
             label.setFont(wrapFont());
             label.resize(width, 400);
             return label.shownLines();
         }},
        {"MyanmarText::wrappedLines",
         [](const QString& text, int width) { return MyanmarText::wrappedLines(text, wrapFont(), width); }},
    };
}

class BurmeseText : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        useLanguage("my");
    }

    // Sentences of the catalogue that used to wrap mid-syllable.
    static QStringList sentences() {
        const AppLocalizations& l = AppLocalizations::of();
        return {l.splitTunnelingToggleDescription(), l.splitTunnelingApplyImmediatelyWarningBody(),
                l.splitTunnelingNoAppsHint(), l.splitTunnelingAddSiteSubtitle(), l.sessionExpiredMessage(),
                l.changeConnectedKeyDescription()};
    }

    // The word that reaches highest and lowest, three times: one a line at
    // wordWidth(font) + 8 px.
    static QString tallText() {
        const QString word = AppLocalizations::of().aboutPrivacy();
        return QStringList{word, word, word}.join(' ');
    }
    static int wordWidth(const QFont& font) {
        return int(std::ceil(QFontMetricsF(font).horizontalAdvance(AppLocalizations::of().aboutPrivacy())));
    }
};

TEST_F(BurmeseText, WrappedLinesBreakOnlyBetweenSyllables) {
    for (const Layout& layout : layouts()) {
        for (const QString& text : sentences()) {
            for (const int width : {110, 140, 170, 200, 260}) {
                const std::string where = std::string(layout.name) + " at " + std::to_string(width) + ": \"" +
                                          text.left(24).toStdString() + "\"";
                expectSyllableBreaks(layout.lines(text, width), text, where);
            }
        }
    }
}

// The tops of the ink of `lines` lines in `image` (white where nothing is
// drawn): the rows with ink split at the lines - 1 widest runs of blank rows,
// each of which must be at least `minGap` rows high.
QList<int> lineInkTops(const QImage& image, int lines, int minGap, const std::string& where) {
    QList<std::pair<int, int>> bands;  // first and last row
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) ink = qGray(image.pixel(x, y)) < 160;
        if (!ink) continue;
        if (!bands.isEmpty() && bands.back().second == y - 1) bands.back().second = y;
        else bands.append({y, y});
    }
    QList<std::pair<int, int>> gaps;  // height, index of the band after it
    for (qsizetype i = 1; i < bands.size(); ++i)
        gaps.append({bands.at(i).first - bands.at(i - 1).second - 1, int(i)});
    std::sort(gaps.begin(), gaps.end(), std::greater<>());
    EXPECT_GE(gaps.size(), lines - 1) << where << ": the ink of neighbouring lines meets";
    QList<int> tops{bands.isEmpty() ? 0 : bands.front().first};
    for (qsizetype i = 0; i < lines - 1 && i < gaps.size(); ++i) {
        EXPECT_GE(gaps.at(i).first, minGap) << where << ": lines nearly touch";
        tops << bands.at(gaps.at(i).second).first;
    }
    std::sort(tops.begin(), tops.end());
    return tops;
}

QImage renderedOnWhite(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

TEST_F(BurmeseText, WrappedLinesLeaveRoomBetweenStackedMarks) {
    const QString text = tallText();
    struct Case {
        const char* name;
        QFont font;
        std::function<std::unique_ptr<QWidget>(int width)> make;
    };
    const QFont label = AppFonts::font(AppFonts::tovra, 16);
    const QFont caption = AppFonts::font(AppFonts::tovra, 14);
    const QList<Case> cases = {
        {"WrappedLabel", label,
         [&](int width) {
             auto shown = std::make_unique<WrappedLabel>(text);
             shown->setFont(label);
             shown->resize(width, shown->heightForWidth(width));
             return std::unique_ptr<QWidget>(std::move(shown));
         }},
        {"ShrinkToFitText", caption,
         [&](int width) {
             auto shown = std::make_unique<ShrinkToFitText>(text, caption, 14, 3);
             shown->resize(width, 3 * 40);
             return std::unique_ptr<QWidget>(std::move(shown));
         }},
        {"DialogBodyText", AppFonts::dialogBody(),
         [&](int width) {
             auto shown = std::make_unique<DialogBodyText>(text);
             shown->resize(width, shown->heightForWidth(width));
             return std::unique_ptr<QWidget>(std::move(shown));
         }},
    };
    for (const Case& c : cases) {
        QFont myanmar = c.font;
        myanmar.setFamilies({AppFonts::notoSansMyanmarUI});
        const qreal fullHeight = QFontMetricsF(myanmar).height();
        const int width = wordWidth(c.font) + 8;
        std::unique_ptr<QWidget> widget = c.make(width);
        const QList<int> tops = lineInkTops(renderedOnWhite(*widget), 3, 2, c.name);
        for (qsizetype i = 1; i < tops.size(); ++i)
            EXPECT_GE(tops.at(i) - tops.at(i - 1), std::ceil(fullHeight)) << c.name << ": line pitch";
    }
    // The height asked for holds the lines at that pitch.
    WrappedLabel shown(text);
    shown.setFont(label);
    QFont myanmar = label;
    myanmar.setFamilies({AppFonts::notoSansMyanmarUI});
    EXPECT_GE(shown.heightForWidth(wordWidth(label) + 8), 3 * std::ceil(QFontMetricsF(myanmar).height()));
}

// A window sized from its layout (as the rating window is) must not take
// the height Burmese needs at one word a line: the label's minimum is
// QLabel's, and its height comes from the width it is given.
TEST_F(BurmeseText, ALabelAsksForItsHeightAtTheWidthItGets) {
    const QString text = AppLocalizations::of().splitTunnelingApplyImmediatelyWarningBody();
    WrappedLabel label(text);
    QLabel plain(text);
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    ASSERT_TRUE(label.hasHeightForWidth());
    EXPECT_EQ(label.minimumSizeHint(), plain.minimumSizeHint());
    const int width = 340;
    EXPECT_LT(label.heightForWidth(width), label.heightForWidth(label.minimumSizeHint().width()));
}

TEST_F(BurmeseText, CatalogueTextsCarryNoBreakMarks) {
    // The marks are added when laying out only: texts compared, copied or sent
    // stay as written.
    const AppLocalizations& l = AppLocalizations::of();
    for (const auto& key : l10n_index::kFixedKeys)
        EXPECT_FALSE((l.*key.text)().contains(QChar(kZwsp))) << key.key;
    for (const auto& key : l10n_index::kMethodKeys)
        EXPECT_FALSE(key.call(l, "ကျော်သွားမည်", "abc", 1, 2).contains(QChar(kZwsp))) << key.key;
}

TEST(MyanmarWrap, BurmeseBreaksBetweenSyllablesOtherTextIsLeftToQt) {
    struct Case {
        const char* text;
        bool burmese;
    };
    const Case cases[] = {
        {"ဤစာရင်းများတွင် ထည့်သမျှသည် VPN ကို ကျော်သွားမည်", true},
        {"«example.com» အတွက် ဘာမျှ မတွေ့ပါ", true},
        {"ဗုဒ္ဓ အင်္ဂလိပ် ကျော်သွားမည်", true},  // stacked consonants, kinzi
        {"All traffic goes through the VPN.", false},
        {"ستتجاوز هذه التطبيقات VPN", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QList<qsizetype> breaks = MyanmarText::breakOpportunities(text);
        EXPECT_EQ(!breaks.isEmpty(), c.burmese) << c.text;
        EXPECT_EQ(MyanmarText::wrapParagraph(text, wrapFont(), 60).isEmpty(), !c.burmese) << c.text;
        if (!c.burmese) continue;
        EXPECT_EQ(breaks.back(), text.size()) << c.text;
        for (const qsizetype at : breaks) {
            const QString why = syllableSplit(text.left(at), text.mid(at));
            EXPECT_TRUE(why.isEmpty()) << c.text << " at " << at << ": " << why.toStdString();
        }
        // Words wider than the line break between their syllables; a
        // syllable wider than the line stands alone.
        for (const int width : {1, 12, 25, 40}) {
            const QStringList lines = MyanmarText::wrapParagraph(text, wrapFont(), width);
            expectSyllableBreaks(lines, text, std::string(c.text) + " at " + std::to_string(width));
        }
    }
    // "ကျော်သွား" and "မည်" are the dictionary's words.
    const QString words = QString::fromUtf8("ကျော်သွားမည်");
    EXPECT_TRUE(MyanmarText::breakOpportunities(words).contains(words.indexOf(QString::fromUtf8("မည်"))));
}

TEST_F(BurmeseText, OtherScriptsAreLaidOutAsBefore) {
    struct Case {
        const char* code;
        Qt::LayoutDirection direction;
    };
    for (const Case& c : {Case{"en", Qt::LeftToRight}, Case{"ar", Qt::RightToLeft}}) {
        useLanguage(c.code);
        const QString text = AppLocalizations::of().splitTunnelingApplyImmediatelyWarningBody();
        ASSERT_FALSE(MyanmarText::contains(text));
        EXPECT_TRUE(MyanmarText::breakOpportunities(text).isEmpty());
        EXPECT_EQ(MyanmarText::lineStep(wrapFont(), 21, text), 21);
        EXPECT_EQ(DialogBodyText(text).heightForWidth(200), DialogBodyText(text).lineCount(200) * 25);
        // The label paints what a plain QLabel paints, pixel for pixel.
        QLabel plain(text);
        WrappedLabel wrapped(text);
        for (QLabel* label : {&plain, static_cast<QLabel*>(&wrapped)}) {
            label->setWordWrap(true);
            label->setFont(wrapFont());
            label->setLayoutDirection(c.direction);
            label->setAlignment(Qt::AlignCenter);
            label->resize(180, label->heightForWidth(180));
        }
        EXPECT_EQ(wrapped.heightForWidth(180), plain.heightForWidth(180)) << c.code;
        EXPECT_EQ(wrapped.sizeHint(), plain.sizeHint()) << c.code;
        EXPECT_EQ(renderedOnWhite(wrapped), renderedOnWhite(plain)) << c.code;
    }
}

}  // namespace
}  // namespace tovra::test
