#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"

#include "tovra_vpn/presentation/common/styles/app_fonts.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tovra {

namespace {

QTextOption bodyOption(Qt::LayoutDirection direction) {
    QTextOption option(Qt::AlignJustify);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    return option;
}

// Lays out every paragraph at `width`; calls `line` for each line with its
// paragraph's layout and the y of its top.
template <typename Visit>
int layOut(const QString& text, int width, Qt::LayoutDirection direction, Visit&& visit) {
    const QFont font = AppFonts::dialogBody();
    int lines = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option = bodyOption(direction);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const qreal lineHeight = AppFonts::kBodyLineHeight;
            // Text sits centred in its 25 px line.
            line.setPosition(QPointF(0, lines * lineHeight + (lineHeight - line.height()) / 2));
            ++lines;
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

bool DialogBodyText::overflows(int width) const {
    bool wide = false;
    layOut(_text, width, layoutDirection(), [&](QTextLayout& layout) {
        for (int i = 0; i < layout.lineCount(); ++i)
            if (layout.lineAt(i).naturalTextWidth() > width + 0.5) wide = true;
    });
    return wide;
}

int DialogBodyText::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(lineCount(width) * AppFonts::kBodyLineHeight));
}

QSize DialogBodyText::sizeHint() const { return {300, heightForWidth(300)}; }
QSize DialogBodyText::minimumSizeHint() const { return {0, static_cast<int>(AppFonts::kBodyLineHeight)}; }

void DialogBodyText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setRenderHint(QPainter::TextAntialiasing);
    layOut(_text, width(), layoutDirection(), [&](QTextLayout& layout) { layout.draw(&painter, QPointF(0, 0)); });
}

}  // namespace tovra
