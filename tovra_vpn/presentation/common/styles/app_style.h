#pragma once

#include <QProxyStyle>

namespace tovra {

// The toolkit's default style with the theme's thin scroll bars: 4 px
// thick, a rounded handle and no arrow buttons.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int kScrollBarThickness = 4;
    static constexpr int kScrollBarRadius = 2;

    AppStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

}  // namespace tovra
