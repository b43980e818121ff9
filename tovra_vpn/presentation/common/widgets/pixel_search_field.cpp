/*
 * Combines a QLineEdit with a painted face that shows a magnifier, a placeholder and a clear
 * cross. The inner Body holds the geometry, paints the decorations and handles presses outside the
 * entry, while the field owns the text rules and the callback. The entry is a transparent child of
 * Body, so what Body paints shows through it. User edits and the cross report to onChanged;
 * setText does not. Text and focus changes repaint Body, since they decide whether the placeholder
 * and the cross are visible.
 */
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/widgets/pixel_sunken_box.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr int kEntryStart = 33;
// Equal to kCrossArea, so the entry ends where the cross strip begins and presses on the cross
// reach Body.
constexpr int kEntryEndWithCross = 28;
constexpr int kEntryEnd = 8;
constexpr int kMagnifierStart = 10;
constexpr qreal kMagnifierWidth = 15;
constexpr int kCrossArea = 28;
constexpr qreal kCrossWidth = 8;

// Magnifier blocks on a 9 by 9 grid (column, row).
constexpr int kMagnifier[][2] = {{2, 0}, {3, 0}, {4, 0}, {1, 1}, {5, 1}, {0, 2}, {6, 2}, {0, 3}, {6, 3},
                                 {0, 4}, {6, 4}, {1, 5}, {5, 5}, {2, 6}, {3, 6}, {4, 6}, {4, 2}, {6, 6},
                                 {7, 7}, {8, 8}};
// Cross rectangles on a 14 by 19 canvas (x from, y from, x to, y to).
constexpr int kCross[][4] = {{0, 0, 2, 4},   {2, 4, 4, 8},    {12, 0, 14, 4}, {10, 4, 12, 8},  {4, 8, 10, 11},
                             {2, 11, 4, 15}, {0, 15, 2, 19}, {10, 11, 12, 15}, {12, 15, 14, 19}};

QFont hintStyle() {
    QFont style = AppFonts::font(AppFonts::tovra, 14, QFont::Medium, 0);
    return style;
}

}  // namespace

// The box's face: paints placeholder, magnifier and cross under the entry.
class PixelSearchField::Body : public QWidget {
public:
    explicit Body(PixelSearchField* field) : QWidget(nullptr), _field(field) {}

    QRect entryArea() const {
        // Room for the cross is kept whenever the option is on, even while the entry is empty, so
        // the text area does not jump at the first character. At 300 px wide the entry gets 300 -
        // 33 - 28 = 239 px, or 259 without the option.
        const int end = _field->_showClear ? kEntryEndWithCross : kEntryEnd;
        return RtlMirror::place(QRect(kEntryStart, 0, std::max(0, width() - kEntryStart - end), height()), rect(),
                      layoutDirection());
    }
    QRect crossArea() const {
        // The press target is a strip of the full height, much larger than the drawn cross.
        return RtlMirror::place(QRect(width() - kCrossArea, 0, kCrossArea, height()), rect(), layoutDirection());
    }
    QRectF magnifierRect() const {
        return RtlMirror::place(
            QRectF(kMagnifierStart, (height() - kMagnifierWidth) / 2, kMagnifierWidth, kMagnifierWidth), QRectF(rect()),
            layoutDirection());
    }
    QRectF crossRect() const {
        const QRect area = crossArea();
        const qreal h = kCrossWidth * 19 / 14;
        // QRect::center() gives a pixel index, and the added 0.5 moves to the middle of that
        // pixel. The height keeps the canvas proportions: 8 * 19 / 14 is about 10.86.
        return {area.center().x() + 0.5 - kCrossWidth / 2, area.center().y() + 0.5 - h / 2, kCrossWidth, h};
    }

protected:
    void resizeEvent(QResizeEvent*) override { placeEntry(); }
    void changeEvent(QEvent* event) override {
        // A change of direction does not resize the widget, so the entry has to be moved to the
        // other side here.
        if (event->type() == QEvent::LayoutDirectionChange) placeEntry();
        QWidget::changeEvent(event);
    }

    // The text starts at the start edge of the layout, whatever its own script.
    void placeEntry() {
        _field->_entry->setGeometry(entryArea());
        const Qt::Alignment start = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        // AlignAbsolute stops Qt from swapping left and right a second time in a right-to-left
        // layout.
        _field->_entry->setAlignment(start | Qt::AlignAbsolute | Qt::AlignVCenter);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Only a visible cross takes the press; otherwise a press on the face, such as on the
        // magnifier, puts the cursor in the entry.
        if (_field->crossShown() && crossArea().contains(event->position().toPoint())) {
            _field->clear();
            return;
        }
        _field->_entry->setFocus(Qt::MouseFocusReason);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor hint = AppColors::color(AppColors::hintGrey);
        if (_field->placeholderShown()) {
            ShrinkToFitText::paintText(painter, entryArea(), _field->_hint, hintStyle(), 11, 1, hint,
                                       Qt::AlignLeading | Qt::AlignVCenter, layoutDirection());
        }
        // With antialiasing off, blocks at fractional positions keep hard edges instead of
        // blurring.
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QRectF glass = magnifierRect();
        // One grid cell is 15 / 9, about 1.67 px.
        const qreal block = glass.width() / 9;
        for (const auto& cell : kMagnifier) {
            // The picture itself is not mirrored: a magnifier has no direction.
            painter.fillRect(QRectF(glass.left() + cell[0] * block, glass.top() + cell[1] * block, block, block), hint);
        }
        if (_field->crossShown()) {
            const QRectF cross = crossRect();
            // Canvas units become pixels by 8 / 14, about 0.57, in both directions. Each table row
            // holds two corners, so the sizes are differences.
            const qreal unit = cross.width() / 14;
            for (const auto& r : kCross)
                painter.fillRect(QRectF(cross.left() + r[0] * unit, cross.top() + r[1] * unit, (r[2] - r[0]) * unit,
                                        (r[3] - r[1]) * unit),
                                 AppColors::color(AppColors::inkDark));
        }
    }

private:
    PixelSearchField* _field;
};

PixelSearchField::PixelSearchField(const QString& hint, std::function<void(const QString&)> onChanged,
                                   bool showClear, QWidget* parent)
    : QWidget(parent), _hint(hint), _onChanged(std::move(onChanged)), _showClear(showClear), _body(new Body(this)),
      _box(nullptr), _entry(new QLineEdit(_body)) {
    _box = new PixelSunkenBox(_body, AppColors::white, PixelSunkenBox::Options{kHeight, {}, std::nullopt, true}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_box);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The entry gives up its own frame and margins, as the sunken box around it already supplies
    // the border.
    _entry->setFrame(false);
    _entry->setTextMargins(0, 0, 0, 0);
    _entry->setContentsMargins(0, 0, 0, 0);
    _entry->setMaxLength(kMaxLength);
    _entry->setFont(AppFonts::font(AppFonts::tovra, 16));
    _entry->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    _entry->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    QPalette palette = _entry->palette();
    const QColor ink = AppColors::color(AppColors::inkDark);
    palette.setColor(QPalette::Text, ink);
    // The entry lies above Body, so an opaque base would hide the placeholder painted under it.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    QColor selection = ink;
    // A quarter-opaque highlight keeps the selected text readable in the same ink colour.
    selection.setAlphaF(0.25);
    palette.setColor(QPalette::Highlight, selection);
    palette.setColor(QPalette::HighlightedText, ink);
    _entry->setPalette(palette);
    _entry->installEventFilter(this);

    // textEdited fires for user edits only, not for setText or clear on the entry. A caller can
    // therefore set the text without getting its own change back.
    connect(_entry, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (_onChanged) _onChanged(text);
    });
    // textChanged also fires for changes made in code, so the placeholder and cross stay right
    // after setText and clear.
    connect(_entry, &QLineEdit::textChanged, _body, qOverload<>(&QWidget::update));
}

QString PixelSearchField::text() const { return _entry->text(); }
void PixelSearchField::setText(const QString& text) { _entry->setText(text.left(kMaxLength)); }

// Focus alone hides the placeholder, even while the entry is still empty.
bool PixelSearchField::placeholderShown() const { return _entry->text().isEmpty() && !_entry->hasFocus(); }
bool PixelSearchField::crossShown() const { return _showClear && !_entry->text().isEmpty(); }

// Body works in its own coordinates; mapTo adds its offset within the field, so callers get field
// coordinates.
QRect PixelSearchField::entryRect() const { return _body->entryArea().translated(_body->mapTo(this, QPoint())); }
QRect PixelSearchField::crossArea() const { return _body->crossArea().translated(_body->mapTo(this, QPoint())); }
QRectF PixelSearchField::magnifierRect() const {
    return _body->magnifierRect().translated(_body->mapTo(this, QPoint()));
}
QRectF PixelSearchField::crossRect() const { return _body->crossRect().translated(_body->mapTo(this, QPoint())); }

qreal PixelSearchField::hintSize() const {
    // Must use the same style, limit and width as the placeholder painting, or the reported size
    // would differ from the drawn one.
    return ShrinkToFitText::fittingSize(_hint, hintStyle(), 11, _body->entryArea().width());
}

QSize PixelSearchField::sizeHint() const { return {200, kHeight}; }

void PixelSearchField::clear() {
    _entry->clear();
    // The line edit does not emit textEdited for clear, so the callback is run by hand. The text
    // is already empty by then, and the focus moves to the entry afterwards so typing can go on.
    if (_onChanged) _onChanged(QString());
    _entry->setFocus(Qt::OtherFocusReason);
}

bool PixelSearchField::eventFilter(QObject* watched, QEvent* event) {
    // placeholderShown depends on focus, and Body gets no event of its own when the entry gains or
    // loses it. The event is not consumed, so the entry still handles it.
    if (watched == _entry && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        _body->update();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tovra
