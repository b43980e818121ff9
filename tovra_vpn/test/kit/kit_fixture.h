#pragma once

#include "tovra_vpn/l10n/app_locale.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

class QAbstractButton;

namespace tovra::test {

// Records the links handed to the platform instead of opening them.
class RecordingUrlLauncher : public UrlLauncher {
public:
    QStringList launched;

protected:
    void open(const QUrl& url) override { launched << url.toString(); }
};

// English texts, the bundled fonts, a recording URL launcher and a shown
// 393 by 752 window for dialogs to open over.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void useLanguage(const QString& code);
    // Waits for a dialog over the window and clicks its button with `label`.
    void clickDialogButton(const QString& label);
    // The buttons of the open dialog, top to bottom.
    QList<QWidget*> dialogButtons() const;
    DialogRoute* dialog() const;
    bool waitForDialog() const;
    bool waitForNoDialog() const;
    // Clicks the barrier at a point of the window.
    void tapWindowAt(QPoint point);

    std::unique_ptr<LocalizationScope> scope;
    RecordingUrlLauncher launcher;
    std::unique_ptr<QWidget> window;
};

// `widget` painted into an image of device pixel ratio `dpr`.
QImage grabAt(QWidget& widget, qreal dpr);
// The colour of a device pixel.
QRgb pixel(const QImage& image, int x, int y);
void clickButton(QAbstractButton* button);
// Clicks whatever child of `top` lies under `point` (top's coordinates).
void clickAt(QWidget* top, QPoint point);

}  // namespace tovra::test
