#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tovra::MyanmarText {

// Whether the text holds a letter or mark of the Myanmar script.
bool contains(QStringView text);

// Where a paragraph of Burmese may break: the word boundaries ICU's
// dictionary finds, plus the ordinary ones (after spaces, around Latin
// words). Qt's own breaker allows a break before almost every code point of
// Myanmar text, signs and final consonants included, so Burmese is wrapped
// here instead. Empty when the paragraph holds no Myanmar text or ICU gives
// no breaker; Qt's wrapping serves then.
QList<qsizetype> breakOpportunities(const QString& paragraph);

// Where the lines of `paragraph` (one, without line breaks) start when it
// wraps at `width` in `font`: as many words on a line as fit, a word wider
// than the line broken between its syllables. Empty when Qt's own wrapping
// applies (see breakOpportunities).
QList<qsizetype> lineStarts(const QString& paragraph, const QFont& font, qreal width);

// Those lines, each trimmed and as written.
QStringList wrapParagraph(const QString& paragraph, const QFont& font, qreal width);

// `text` wrapped at `width` in `font`: a line per paragraph at least, Burmese
// paragraphs by wrapParagraph, others by Qt at word boundaries, or anywhere
// when a word is wider than the line; each line trimmed and as written.
QStringList wrappedLines(const QString& text, const QFont& font, qreal width);

// The width of one line of `text` as QTextLayout sets it (font fallback
// included, which QFontMetricsF may measure otherwise).
qreal lineWidth(const QString& text, const QFont& font);

// The distance between wrapped lines: `step` unless the text is Myanmar,
// whose marks stack above and below the consonants and reach the Myanmar
// font's full ascent and descent; then at least that height plus a quarter
// of the font size, so the marks of neighbouring lines keep apart.
qreal lineStep(const QFont& font, qreal step, QStringView text);

}  // namespace tovra::MyanmarText
