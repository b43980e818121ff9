/*
 * Shows the page for a location that led to no route: a painted error ring, a message containing
 * the location and a button that goes home. Equal stretches above and below keep the column
 * centred. The widgets added to the layout become children of the page and are deleted with it.
 * The context's navigator must outlive the page, because the button calls it through a plain
 * pointer.
 */
#include "tovra_vpn/core/router/error_page.h"
#include "tovra_vpn/presentation/common/styles/isolated_value.h"
#include "tovra_vpn/presentation/common/widgets/wrapped_label.h"

#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr QRgb kErrorRed = 0xFFF44336;

// A ring with an exclamation mark, in the error colour.
class ErrorOutlineIcon : public QWidget {
public:
    explicit ErrorOutlineIcon(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(ErrorPage::kIconSize, ErrorPage::kIconSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor red = QColor::fromRgba(kErrorRed);
        // Shapes are laid out on a 24-unit grid and scaled to the widget. At a width of 48, s is
        // 2, so the ring has a radius of 18 and a stroke of 4.
        const qreal s = width() / 24.0;
        painter.setPen(QPen(red, 2 * s));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12 * s, 12 * s), 9 * s, 9 * s);
        // The ring's pen is switched off, or its stroke would thicken the filled bar and dot.
        painter.setPen(Qt::NoPen);
        painter.setBrush(red);
        // The bar spans 7 to 13 and the dot 15 to 17, so the mark as a whole is centred on 12.
        painter.drawRect(QRectF(11 * s, 7 * s, 2 * s, 6 * s));
        painter.drawRect(QRectF(11 * s, 15 * s, 2 * s, 2 * s));
    }
};

}  // namespace

ErrorPage::ErrorPage(const ScreenContext& context, const QString& location, QWidget* parent)
    : QWidget(parent) {
    const AppLocalizations& texts = AppLocalizations::of();
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new ErrorOutlineIcon, 0, Qt::AlignHCenter);
    column->addSpacing(kGap);
    _message = new WrappedLabel(texts.routeNotFound(isolatedValue(location)));
    _message->setAlignment(Qt::AlignCenter);
    column->addWidget(_message);
    column->addSpacing(kGap);
    auto* home = new QPushButton(texts.goHome());
    home->setObjectName("HomeButton");
    column->addWidget(home, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Takes the navigator's address now, so the click does not depend on the context reference
    // still being valid.
    Navigator* navigator = &context.navigator();
    connect(home, &QPushButton::clicked, this, [navigator] { navigator->go(QStringLiteral("/home")); });
}

void ErrorPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppTheme::darkTheme().pageBackground); }

}  // namespace tovra
