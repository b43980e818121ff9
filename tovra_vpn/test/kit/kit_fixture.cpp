/*
 * Gives each widget test a fresh window and locale, and helpers that wait for a dialog over that
 * window and press its buttons. The dialog helpers look the topmost route up anew through dialog()
 * instead of keeping a pointer, as a route may free itself while the event loop runs. Grabbing and
 * clicking are free functions that need only a widget.
 */
#include "kit_fixture.h"

#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QTest>

namespace tovra::test {

void KitTest::SetUp() {
    ASSERT_TRUE(AppFonts::load());
    useLanguage("en");
    window = std::make_unique<QWidget>();
    window->resize(393, 752);
    window->show();
}

void KitTest::TearDown() {
    window.reset();
    // Let routes resume their callers and free themselves.
    runLoopFor(std::chrono::milliseconds(10));
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

void KitTest::useLanguage(const QString& code) {
    // Ends the old scope before the new one is built; assignment alone would build first and
    // destroy after.
    scope.reset();
    scope = std::make_unique<LocalizationScope>(AppLocale(code));
}

DialogRoute* KitTest::dialog() const { return DialogRoute::topmost(window.get()); }

bool KitTest::waitForDialog() const {
    return runLoopUntil([this] { return dialog() != nullptr; });
}

bool KitTest::waitForNoDialog() const {
    return runLoopUntil([this] { return dialog() == nullptr; });
}

QList<QWidget*> KitTest::dialogButtons() const {
    DialogRoute* route = dialog();
    if (!route) return {};
    if (auto* alert = qobject_cast<PixelAlertDialog*>(route->content())) return alert->buttons();
    QList<QWidget*> found;
    for (auto* button : route->findChildren<QAbstractButton*>()) found << button;
    return found;
}

void KitTest::clickDialogButton(const QString& label) {
    // A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(waitForDialog());
    for (QWidget* widget : dialogButtons()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && button->text() == label) {
            clickButton(button);
            return;
        }
    }
    FAIL() << "no button " << label.toStdString();
}

void KitTest::tapWindowAt(QPoint point) { clickAt(window.get(), point); }

void clickAt(QWidget* top, QPoint point) {
    // childAt() gives null where no child lies, so the click then goes to `top` itself.
    QWidget* target = top->childAt(point);
    if (!target) target = top;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(top, point));
}

QImage grabAt(QWidget& widget, qreal dpr) {
    widget.ensurePolished();
    QImage image(widget.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    // Without DrawWindowBackground, whatever the widget does not paint stays transparent.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y); }

void clickButton(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

}  // namespace tovra::test
