/*
 * Gathers the colours and the font of the look in one table and applies them to the application.
 * darkTheme() builds the table on first use and returns the same object from then on. Its palette
 * is filled from the roles assigned just before, so a role has to be set ahead of the palette
 * entry that reads it. install() hands the style, palette and font to QApplication, from which
 * widgets take their defaults.
 */
#include "tovra_vpn/presentation/common/styles/app_theme.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/app_style.h"

#include <QApplication>

namespace tovra {

namespace {
// The top byte is the alpha, so a literal needs 0xFF there to be opaque: 0x00FF0000 would be an
// invisible red.
QColor c(QRgb argb) { return QColor::fromRgba(argb); }
}  // namespace

const AppTheme& AppTheme::darkTheme() {
    static const AppTheme theme = [] {
        using namespace AppColors;
        AppTheme t;
        t.font = AppFonts::font(AppFonts::tovra, 14);
        t.fallbackFamilies = {AppFonts::notoSansMyanmarUI};
        t.primary = c(accentBlue);
        t.onPrimary = c(white);
        t.secondary = c(inputBlue);
        t.onSecondary = c(white);
        t.error = c(0xFFFF0000);
        t.onError = c(white);
        t.surface = c(surfaceBlue);
        t.onSurface = c(white);
        t.background = c(0xFF121212);
        t.onBackground = c(white);
        t.pageBackground = c(surfaceBlue);
        t.barBackground = c(surfaceBlue);
        t.barForeground = c(white);
        t.cardColor = c(surfaceBlue);
        t.filledButtonBackground = c(accentBlue);
        t.filledButtonForeground = c(white);
        t.textButtonForeground = c(accentBlue);
        t.fieldFill = c(inputBlue);
        t.fieldFocusBorder = c(accentBlue);
        t.dialogBackground = c(surfaceBlue);
        t.navBackground = c(surfaceBlue);
        t.navSelected = c(accentBlue);
        t.navUnselected = c(faceGrey);
        t.iconColor = c(white);
        t.headlineText = c(white);
        t.bodyLargeText = c(white);
        t.bodyMediumText = c(0xFFE3E3E3);
        t.bodySmallText = c(faceGrey);

        // setColor() without a colour group sets active, inactive and disabled alike, so a
        // disabled control gets no dimmer text from this palette.
        QPalette& p = t.palette;
        p.setColor(QPalette::Window, t.pageBackground);
        p.setColor(QPalette::WindowText, t.onSurface);
        p.setColor(QPalette::Base, t.fieldFill);
        p.setColor(QPalette::AlternateBase, t.surface);
        p.setColor(QPalette::Text, t.onSurface);
        p.setColor(QPalette::Button, t.filledButtonBackground);
        p.setColor(QPalette::ButtonText, t.filledButtonForeground);
        p.setColor(QPalette::Highlight, t.primary);
        p.setColor(QPalette::HighlightedText, t.onPrimary);
        p.setColor(QPalette::ToolTipBase, t.surface);
        p.setColor(QPalette::ToolTipText, t.onSurface);
        p.setColor(QPalette::PlaceholderText, t.bodySmallText);
        p.setColor(QPalette::Link, t.textButtonForeground);
        return t;
    }();
    return theme;
}

void AppTheme::install(QApplication& app) {
    // The theme's font names its family by string, so the bundled files are registered before it
    // is put to use. The result is not checked: a missing font is logged and start-up goes on.
    AppFonts::load();
    const AppTheme& theme = darkTheme();
    app.setStyle(new AppStyle);  // the application owns it
    // Set after the style, so that this palette has the last word over the one a style brings
    // along.
    app.setPalette(theme.palette);
    app.setFont(theme.font);
}

}  // namespace tovra
