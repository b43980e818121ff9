#include "tovra_vpn/core/router/placeholder_page.h"

#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"

#include <QLabel>

namespace tovra {

PageFactory placeholderPage(const QString& screenName) {
    return [screenName](const ScreenContext&, const RouteState& state) -> QWidget* {
        auto* frame = new PageFrame(screenName);
        frame->setObjectName(screenName);
        auto* body = new QLabel(state.uri.toString());
        body->setAlignment(Qt::AlignCenter);
        body->setFont(AppFonts::rowLabel());
        QPalette palette = body->palette();
        palette.setColor(QPalette::WindowText, AppColors::color(AppColors::white));
        body->setPalette(palette);
        frame->setBody(body);
        return frame;
    };
}

}  // namespace tovra
