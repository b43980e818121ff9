/*
 * Builds the text line over a sign-in form as a wrapping label coloured through its own palette;
 * the label is returned without a parent, so the layout that receives it has to adopt it.
 */
#include "tovra_vpn/presentation/mobile/screens/auth/auth_form_text.h"
#include "tovra_vpn/presentation/common/widgets/wrapped_label.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"

#include <QLabel>

namespace tovra {

QLabel* authFormText(const QString& text) {
    auto* label = new WrappedLabel(text);
    label->setObjectName("formText");
    label->setFont(AppFonts::font(AppFonts::robotoMono, 16, QFont::Medium));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, AppColors::color(AppColors::white));
    label->setPalette(palette);
    return label;
}

}  // namespace tovra
