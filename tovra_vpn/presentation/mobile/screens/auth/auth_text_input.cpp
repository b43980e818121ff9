#include "tovra_vpn/presentation/mobile/screens/auth/auth_text_input.h"

#include "async/next_turn.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_sunken_box.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>

namespace tovra {

AuthTextInput::AuthTextInput(const QString& hint, int maxLength, QWidget* parent) : QWidget(parent) {
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    _field = new QLineEdit;
    _field->setObjectName("field");
    _field->setFrame(false);
    _field->setFont(AppFonts::font(AppFonts::tovra, 18));
    _field->setPlaceholderText(hint);
    // Addresses and codes read left to right in every language, and their
    // hint stands at the left too: absolute, or a hint in a right-to-left
    // script would be turned to the right.
    _field->setLayoutDirection(Qt::LeftToRight);
    _field->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    if (maxLength > 0) _field->setMaxLength(maxLength);
    QPalette palette = _field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, AppColors::color(AppColors::black));
    palette.setColor(QPalette::PlaceholderText, AppColors::color(AppColors::sunkenLight));
    _field->setPalette(palette);
    // The field fills the box's height; a click anywhere else on the box
    // focuses it too (focus proxy), instead of leaving the focus to the page.
    _field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(_field, 1);
    _spinner = new CircularProgress(18, 2, AppColors::color(AppColors::windowNavy));
    _spinner->setObjectName("spinner");
    _spinner->hide();
    row->addWidget(_spinner, 0, Qt::AlignVCenter);

    PixelSunkenBox::Options options;
    options.height = kHeight;
    options.expandWidth = true;
    auto* box = new PixelSunkenBox(inner, AppColors::fieldGrey, options);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(_field);
}

void AuthTextInput::mousePressEvent(QMouseEvent* event) {
    _field->setFocus(Qt::MouseFocusReason);
    event->accept();
}

QString AuthTextInput::text() const { return _field->text(); }

void AuthTextInput::focusSoon() {
    onNextTurn(_field, [field = _field] {
        if (field->isVisible()) field->setFocus(Qt::OtherFocusReason);
    });
}

void AuthTextInput::setBusy(bool busy) {
    _spinner->setVisible(busy);
}

}  // namespace tovra
