#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"

#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/myanmar_text.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tovra {

namespace {

QTextOption bodyOption(Qt::LayoutDirection direction) {
    QTextOption option(Qt::AlignJustify);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    return option;
}

qreal lineStep(const QString& text) {
    return MyanmarText::lineStep(AppFonts::dialogBody(), AppFonts::kBodyLineHeight, text);
}

bool hasArabicScript(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Arabic; });
}

// Where Qt breaks an Arabic paragraph: Qt justifies Arabic at its kashida
// points and, where the font draws none, puts a line's whole slack into one
// gap, so these lines are then spread over their spaces as the others are.
// Empty for a paragraph without Arabic letters.
QStringList arabicLines(const QString& paragraph, const QFont& font, int width, Qt::LayoutDirection direction) {
    if (!hasArabicScript(paragraph)) return {};
    QTextLayout layout(paragraph, font);
    QTextOption option = bodyOption(direction);
    option.setAlignment(Qt::AlignLeading);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// A line of its own layout (a Burmese or Arabic line), justified like Qt
// justifies the others: the room left over shared among its spaces, unless
// it ends the paragraph.
void layOutOwnLine(QTextLayout& layout, const QFont& font, int width, bool last) {
    const QString& text = layout.text();
    if (!last) {
        const qsizetype spaces = text.count(QLatin1Char(' '));
        const qreal room = width - MyanmarText::lineWidth(text, font);
        if (spaces > 0 && room > 0) {
            QFont spread = font;
            spread.setWordSpacing(room / qreal(spaces));
            layout.setFont(spread);
        }
    }
    // The breaks are already chosen: the line does not wrap again. It sits
    // at its paragraph's start, the right of a right-to-left one: a
    // QTextLayout takes Qt::AlignLeading as left in either direction, so the
    // side is given as it is seen.
    QTextOption option = layout.textOption();
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(option.textDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(width);
    layout.endLayout();
}

// Lays out every paragraph at `width`; calls `visit` with each layout once
// its lines are placed. A Burmese paragraph gets one layout per line, as its
// breaks are chosen between words (Qt would break inside syllables); so does
// an Arabic one, to spread its lines over their spaces.
template <typename Visit>
int layOut(const QString& text, int width, Qt::LayoutDirection direction, Visit&& visit) {
    const QFont font = AppFonts::dialogBody();
    const qreal lineHeight = lineStep(text);
    int lines = 0;
    const auto place = [&](QTextLine line) {
        // Text sits centred in its line.
        line.setPosition(QPointF(0, lines * lineHeight + (lineHeight - line.height()) / 2));
        ++lines;
    };
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QStringList own = MyanmarText::wrapParagraph(paragraph, font, width);
        if (own.isEmpty()) own = arabicLines(paragraph, font, width, direction);
        for (qsizetype i = 0; i < own.size(); ++i) {
            QTextLayout layout(own.at(i), font);
            layout.setTextOption(bodyOption(direction));
            layOutOwnLine(layout, font, width, i + 1 == own.size());
            place(layout.lineAt(0));
            visit(layout);
        }
        if (!own.isEmpty()) continue;
        QTextLayout layout(paragraph, font);
        QTextOption option = bodyOption(direction);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            place(line);
            any = true;
        }
        layout.endLayout();
        if (!any) ++lines;  // an empty paragraph is an empty line
        visit(layout);
    }
    return lines;
}

}  // namespace

DialogBodyText::DialogBodyText(QString text, QWidget* parent) : QWidget(parent), _text(std::move(text)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int DialogBodyText::lineCount(int width) const {
    return layOut(_text, width, layoutDirection(), [](QTextLayout&) {});
}

QStringList DialogBodyText::shownLines(int width) const {
    QStringList lines;
    layOut(_text, width, layoutDirection(), [&](QTextLayout& layout) {
        if (layout.lineCount() == 0) lines << QString();
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            lines << layout.text().mid(line.textStart(), line.textLength()).trimmed();
        }
    });
    return lines;
}

bool DialogBodyText::overflows(int width) const {
    bool wide = false;
    layOut(_text, width, layoutDirection(), [&](QTextLayout& layout) {
        for (int i = 0; i < layout.lineCount(); ++i)
            if (layout.lineAt(i).naturalTextWidth() > width + 0.5) wide = true;
    });
    return wide;
}

int DialogBodyText::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(lineCount(width) * lineStep(_text)));
}

QSize DialogBodyText::sizeHint() const { return {300, heightForWidth(300)}; }
QSize DialogBodyText::minimumSizeHint() const { return {0, static_cast<int>(std::ceil(lineStep(_text)))}; }

void DialogBodyText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setRenderHint(QPainter::TextAntialiasing);
    layOut(_text, width(), layoutDirection(),
           [&](QTextLayout& layout) { layout.draw(&painter, QPointF(0, 0)); });
}

}  // namespace tovra
