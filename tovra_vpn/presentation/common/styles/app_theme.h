#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>

class QApplication;

namespace tovra {

// The one theme of the client: the defaults for whatever the pixel controls
// do not draw themselves.
struct AppTheme {
    QFont font;                    // tovra, with NotoSansMyanmarUI as its fallback
    QStringList fallbackFamilies;  // [NotoSansMyanmarUI]
    QPalette palette;
    QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, background,
        onBackground;
    QColor pageBackground;
    QColor barBackground, barForeground;
    QColor cardColor;
    int cardRadius = 16;
    QColor filledButtonBackground, filledButtonForeground;
    int filledButtonHeight = 48;
    int buttonRadius = 12;
    QColor textButtonForeground;
    QColor fieldFill;
    QMargins fieldPadding{16, 14, 16, 14};
    int fieldRadius = 12;
    QColor fieldFocusBorder;
    int fieldFocusBorderWidth = 2;
    QColor dialogBackground;
    int dialogRadius = 16;
    QColor navBackground, navSelected, navUnselected;
    QColor iconColor;
    int scrollBarThickness = 4;
    int scrollBarRadius = 2;
    QColor headlineText, bodyLargeText, bodyMediumText, bodySmallText;

    static const AppTheme& darkTheme();
    // Loads the fonts and installs the style (thin scroll bars), palette and
    // default font for the whole application.
    static void install(QApplication& app);
};

}  // namespace tovra
