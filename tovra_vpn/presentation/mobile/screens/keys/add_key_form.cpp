/*
 * Makes the widgets of the key form as free functions; they come back without a parent, and the
 * layout they are added to takes them over. The caller keeps its editor and prepares it before
 * pixelInput lays it over the hint: without the clear background of makeTransparent the editor
 * would cover the hint.
 */
#include "tovra_vpn/presentation/mobile/screens/keys/add_key_form.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_sunken_box.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/mobile/widgets/tap_area.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QWidget>

namespace tovra::key_form {

QColor lightGrey() { return AppColors::color(AppColors::fieldGrey); }

void makeTransparent(QWidget* editor) {
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, AppColors::color(AppColors::black));
    editor->setPalette(palette);
    // ImhSensitiveData asks the input method not to keep the typed text, for instance in its word
    // list.
    editor->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
}

QFont fieldFont(qreal size) {
    QFont font = AppFonts::font(AppFonts::tovra, size);
    // Qt takes from the second family the characters that the first one lacks, as the typed text
    // can be in any script.
    font.setFamilies({AppFonts::tovra, QStringLiteral("Roboto")});
    return font;
}

QWidget* pixelInput(QWidget* editor, const QString& hint, bool singleLine, std::optional<int> height,
                    std::function<bool()> isEmpty) {
    auto* body = new QWidget;
    auto* stack = new QStackedLayout(body);
    // The default mode shows just the current widget, which would hide the hint for good.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* hintText = new PaintedText(hint, {AppFonts::font(AppFonts::tovra, 14), AppColors::color(AppColors::hintGrey),
                                            (singleLine ? Qt::AlignVCenter : Qt::AlignTop) | Qt::AlignLeading, !singleLine});
    hintText->setObjectName("hint");
    // A field kept left to right keeps its hint there too.
    if (editor->testAttribute(Qt::WA_SetLayoutDirection)) hintText->setLayoutDirection(editor->layoutDirection());
    hintText->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A plain text edit insets its text by a document margin of 4, so the hint moves in by as much
    // to line up with it.
    if (!singleLine) hintText->setContentsMargins(4, 4, 4, 0);
    stack->addWidget(hintText);
    stack->addWidget(editor);
    // In this mode the current widget is raised above the others, which puts the editor over the
    // hint.
    stack->setCurrentWidget(editor);
    // Set once by hand: text already in the editor sends no further signal.
    hintText->setVisible(isEmpty());
    // Visibility follows the text.
    auto follow = [hintText, isEmpty] { hintText->setVisible(isEmpty()); };
    // An editor of another class gets no updates of its hint. The hint is the context of the
    // connection, so the connection ends with it; `isEmpty` must stay callable until then.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        QObject::connect(line, &QLineEdit::textChanged, hintText, follow);
    if (auto* text = qobject_cast<QPlainTextEdit*>(editor))
        QObject::connect(text, &QPlainTextEdit::textChanged, hintText, follow);
    PixelSunkenBox::Options options;
    options.height = height;
    options.padding = QMargins(8, 4, 8, 4);
    options.expandWidth = true;
    auto* box = new PixelSunkenBox(body, AppColors::fieldGrey, options);
    if (height) box->setFixedHeight(*height);
    return box;
}

QWidget* fieldLabel(const QString& text) {
    auto* holder = new QWidget;
    // The gap of 6 to the field is part of the label, so callers add no spacing between them.
    auto* column = columnOn(holder, QMargins(0, 0, 0, 6));
    column->addWidget(new PaintedText(text, {AppFonts::smallLabel(), lightGrey(), Qt::AlignLeading | Qt::AlignVCenter,
                                             true}));
    return holder;
}

QWidget* pasteButton(std::function<void()> onTap, int height) {
    auto* button = new TapArea(std::move(onTap));
    button->setObjectName("pasteButton");
    auto* inner = new QWidget;
    auto* column = columnOn(inner, QMargins(6, 0, 6, 0), 2);
    column->addStretch(1);
    column->addWidget(new PixelPicture("assets/paste.webp", QSize(24, 24)), 0, Qt::AlignHCenter);
    column->addWidget(new PaintedText(AppLocalizations::of().pasteAction(),
                                      {AppFonts::font(AppFonts::tovra, 16, QFont::Medium),
                                       AppColors::color(AppColors::inkDark), Qt::AlignCenter, false, 1}));
    column->addStretch(1);
    inner->setAttribute(Qt::WA_TransparentForMouseEvents);
    PixelSunkenBox::Options options;
    options.height = height;
    auto* box = new PixelSunkenBox(inner, AppColors::fieldGrey, options);
    // Box and content both let the mouse through, so a press anywhere on them lands on the TapArea
    // beneath.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    columnOn(button)->addWidget(box);
    button->setFixedHeight(height);
    return button;
}

}  // namespace tovra::key_form
