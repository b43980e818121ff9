#include "tovra_vpn/presentation/common/styles/myanmar_text.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tovra::MyanmarText {

namespace {

// Room between the lowest marks of a line and the highest of the next, in
// font sizes.
constexpr qreal kMyanmarLeading = 0.25;

bool isMyanmar(char16_t c) {
    return (c >= 0x1000 && c <= 0x109F) || (c >= 0xA9E0 && c <= 0xA9FF) || (c >= 0xAA60 && c <= 0xAA7F);
}

// Signs that belong to the letter before them: vowel signs, asat, medials,
// tone marks and their kin.
bool attachesToPrevious(char16_t c) {
    return (c >= 0x102B && c <= 0x103E) || (c >= 0x1056 && c <= 0x1059) || (c >= 0x105E && c <= 0x1060) ||
           (c >= 0x1062 && c <= 0x1064) || (c >= 0x1067 && c <= 0x106D) || (c >= 0x1071 && c <= 0x1074) ||
           (c >= 0x1082 && c <= 0x108D) || c == 0x108F || (c >= 0x109A && c <= 0x109D);
}

constexpr char16_t kVirama = 0x1039;
constexpr char16_t kAsat = 0x103A;

// Whether a syllable of Burmese starts at `at`: not at a sign, not after a
// virama (the stacked consonant), and not at a consonant that asat or
// virama turn into the final of the syllable before.
bool startsSyllable(const QString& text, qsizetype at) {
    if (at <= 0 || at >= text.size()) return true;
    const char16_t c = text.at(at).unicode();
    if (QChar::isLowSurrogate(c) || attachesToPrevious(c) || text.at(at - 1).unicode() == kVirama) return false;
    if (at + 1 < text.size()) {
        const char16_t next = text.at(at + 1).unicode();
        if (next == kAsat || next == kVirama) return false;
    }
    return true;
}

// ICU's line breaker for Burmese looks words up in its dictionary. Made once
// per thread; null (and logged once) when ICU cannot give one.
icu::BreakIterator* lineBreaker() {
    thread_local const std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale("my"), status));
        if (U_FAILURE(status) || !made) {
            AppLogger::warning(
                std::string("no line breaker for Burmese: ") + u_errorName(status) + " - Burmese wraps as Qt decides",
                "MyanmarText");
            made.reset();
        }
        return made;
    }();
    return breaker.get();
}

// The width of text[from, to) without its trailing spaces, which may hang
// past the line's end.
qreal advance(const QFont& font, const QString& text, qsizetype from, qsizetype to) {
    while (to > from && text.at(to - 1).isSpace()) --to;
    return lineWidth(text.mid(from, to - from), font);
}

}  // namespace

qreal lineWidth(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return line.naturalTextWidth();
}

bool contains(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isMyanmar(c.unicode()); });
}

QList<qsizetype> breakOpportunities(const QString& paragraph) {
    QList<qsizetype> breaks;
    if (!contains(paragraph)) return breaks;
    icu::BreakIterator* breaker = lineBreaker();
    if (!breaker) return breaks;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext =
        utext_openUChars(nullptr, reinterpret_cast<const UChar*>(paragraph.utf16()), paragraph.size(), &status);
    if (U_SUCCESS(status)) breaker->setText(utext, status);
    if (U_FAILURE(status)) {
        AppLogger::warning(std::string("ICU cannot break the text: ") + u_errorName(status), "MyanmarText");
    } else {
        // The dictionary lacks many loanwords and may then cut before a
        // final consonant ("အီးမေး|လ်"); such breaks are dropped.
        for (int32_t at = breaker->first(); at != icu::BreakIterator::DONE; at = breaker->next())
            if (at > 0 && startsSyllable(paragraph, at)) breaks << at;
    }
    // The iterator must not keep the text beyond this call.
    thread_local const icu::UnicodeString none;
    breaker->setText(none);
    utext_close(utext);
    if (breaks.isEmpty() || breaks.back() != paragraph.size()) breaks.clear();
    return breaks;
}

QList<qsizetype> lineStarts(const QString& paragraph, const QFont& font, qreal width) {
    const QList<qsizetype> breaks = breakOpportunities(paragraph);
    if (breaks.isEmpty()) return {};
    const auto fits = [&](qsizetype from, qsizetype to) { return advance(font, paragraph, from, to) <= width; };
    QList<qsizetype> starts;
    qsizetype start = 0;
    auto next = breaks.begin();
    while (start < paragraph.size()) {
        while (*next <= start) ++next;
        qsizetype end = -1;
        for (auto it = next; it != breaks.end() && fits(start, *it); ++it) end = *it;
        if (end < 0) {
            // The word alone is wider than the line: as many of its
            // syllables as fit, at least one.
            const qsizetype wordEnd = *next;
            for (qsizetype at = start + 1; at < wordEnd; ++at) {
                if (!startsSyllable(paragraph, at)) continue;
                if (fits(start, at)) {
                    end = at;
                } else {
                    if (end < 0) end = at;
                    break;
                }
            }
            if (end < 0) end = wordEnd;
        }
        starts << start;
        start = end;
    }
    return starts;
}

QStringList wrapParagraph(const QString& paragraph, const QFont& font, qreal width) {
    const QList<qsizetype> starts = lineStarts(paragraph, font, width);
    QStringList lines;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) : paragraph.size();
        lines << paragraph.mid(starts.at(i), end - starts.at(i)).trimmed();
    }
    return lines;
}

QStringList wrappedLines(const QString& text, const QFont& font, qreal width) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        const QStringList burmese = wrapParagraph(paragraph, font, width);
        if (!burmese.isEmpty()) {
            lines << burmese;
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max<qreal>(1, width));
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    return lines;
}

qreal lineStep(const QFont& font, qreal step, QStringView text) {
    if (!contains(text)) return step;
    QFont myanmar = font;
    myanmar.setFamilies({AppFonts::notoSansMyanmarUI});
    myanmar.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const qreal full = QFontMetricsF(myanmar).height() + kMyanmarLeading * AppFonts::pixelSize(font);
    return std::max(step, std::ceil(full));
}

}  // namespace tovra::MyanmarText
