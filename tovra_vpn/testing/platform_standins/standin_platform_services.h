/*
 * Replaces the platform services with in-memory objects that a test can steer and inspect. Code
 * under test gets them as plain pointers through the bundle at the end, while the test sets their
 * public fields, raises their events and reads back what was recorded. Window and tray each keep a
 * call list of their own, so order is known within one service but not between the two.
 */
#pragma once

#include "tovra_vpn/presentation/common/platform/clipboard.h"
#include "tovra_vpn/testing/platform_standins/standin_camera_scanner.h"
#include "tovra_vpn/presentation/common/platform/deep_link_receiver.h"
#include "tovra_vpn/presentation/common/platform/file_picker.h"
#include "tovra_vpn/presentation/common/platform/platform_services.h"
#include "tovra_vpn/presentation/common/platform/tray_service.h"
#include "tovra_vpn/presentation/common/platform/window_service.h"
#include "tovra_vpn/presentation/common/url_launcher.h"

#include <QStringList>

#include <stdexcept>
#include <utility>

namespace tovra {

// Stand-ins of the platform services: they record what they are asked in
// `calls`, in order, and raise their events when a test says so.

class StandinWindowService : public WindowService {
    Q_OBJECT
public:
    using WindowService::WindowService;

    QStringList calls;
    // Only the test changes these flags. leaveFullScreen(), unmaximize(), restore() and minimize()
    // are recorded but leave them alone, so isMinimized() still answers true after restore() until
    // the test clears it.
    bool fullScreen = false, maximized = false, minimized = false;
    // Makes ensureInitialized() throw, as a failing window service would.
    bool failInitialization = false;

    // The call is recorded before the throw, so a failed attempt shows up in `calls` as well.
    void ensureInitialized() override {
        calls << "ensureInitialized";
        if (failInitialization) throw std::runtime_error("window service unavailable");
    }
    void setTitleBarNormal() override { calls << "setTitleBarNormal"; }
    bool isFullScreen() const override { return fullScreen; }
    void leaveFullScreen() override { calls << "leaveFullScreen"; }
    bool isMaximized() const override { return maximized; }
    void unmaximize() override { calls << "unmaximize"; }
    bool isMinimized() const override { return minimized; }
    void restore() override { calls << "restore"; }
    // The recorded text is what tests compare: QSize(400, 700) gives "setSize 400x700".
    void setSize(QSize size) override { calls << QString("setSize %1x%2").arg(size.width()).arg(size.height()); }
    void centerOnPointerScreen() override { calls << "center"; }
    void setMinimumSize(QSize size) override {
        calls << QString("setMinimumSize %1x%2").arg(size.width()).arg(size.height());
    }
    // HexArgb puts alpha first, so opaque red is recorded as "setBackgroundColor #ffff0000".
    void setBackgroundColor(QColor color) override { calls << "setBackgroundColor " + color.name(QColor::HexArgb); }
    // The flag is written as a number: true gives "setSkipTaskbar 1", false "setSkipTaskbar 0".
    void setSkipTaskbar(bool skip) override { calls << QString("setSkipTaskbar %1").arg(skip); }
    void setTitle(const QString& title) override { calls << "setTitle " + title; }
    void show() override { calls << "show"; }
    void focus() override { calls << "focus"; }
    void minimize() override { calls << "minimize"; }
    void setPreventClose(bool prevent) override { calls << QString("setPreventClose %1").arg(prevent); }
};

class StandinTrayService : public TrayService {
    Q_OBJECT
public:
    using TrayService::TrayService;

    QStringList calls;
    // The items of the latest setContextMenu(), replaced as a whole each time; `calls` notes only
    // that a menu was set, not what was in it.
    QList<TrayMenuItem> menu;
    bool available = true;
    bool failSetIcon = false;

    bool isAvailable() const override { return available; }
    void setIcon(const QString& path) override {
        calls << "setIcon " + path;
        if (failSetIcon) throw std::runtime_error("tray unavailable");
    }
    void setToolTip(const QString& text) override { calls << "setToolTip " + text; }
    void setContextMenu(const QList<TrayMenuItem>& items) override {
        calls << "setContextMenu";
        menu = items;
    }
    void popUpContextMenu() override { calls << "popUpContextMenu"; }
    void destroy() override { calls << "destroy"; }
};

class StandinDeepLinkReceiver : public DeepLinkReceiver {
    Q_OBJECT
public:
    using DeepLinkReceiver::DeepLinkReceiver;

    std::optional<QUrl> initialLink;
    // Taking the link empties the field, so a second call gets nullopt and one start link is not
    // handled twice.
    std::optional<QUrl> takeInitialLink() override { return std::exchange(initialLink, std::nullopt); }
    // Emits at once on the caller's thread, so directly connected slots have finished when it
    // returns; `initialLink` is not touched.
    void deliver(const QUrl& link) { emit linkReceived(link); }
};

// Keeps the text in memory, so tests neither read nor overwrite the clipboard of the desktop they
// run on.
class StandinClipboard : public Clipboard {
public:
    QString content;
    QString text() const override { return content; }
    void setText(const QString& text) override { content = text; }
};

// Answers with `answer` and records each question as "group: ext ...".
class StandinFilePicker : public FilePicker {
public:
    // Without a value, as at the start, the picker reports that no file was chosen.
    std::optional<QString> answer;
    QStringList asked;
    // The parameters are taken by value, so the coroutine owns its copies. A label "Images" with
    // png and jpg is recorded as "Images: png jpg".
    QCoro::Task<std::optional<QString>> pickFile(QString groupLabel, QStringList extensions) override {
        asked << groupLabel + ": " + extensions.join(' ');
        co_return answer;
    }
};

// Records the links that pass the launcher's check.
class RecordingUrlLauncherStandin : public UrlLauncher {
public:
    QStringList launched;

protected:
    void open(const QUrl& url) override { launched << url.toString(); }
};

// A full set of stand-ins, for tests and screenshots.
struct StandinPlatform {
    StandinWindowService window;
    StandinTrayService tray;
    StandinDeepLinkReceiver deepLinks;
    RecordingUrlLauncherStandin urlLauncher;
    StandinClipboard clipboard;
    StandinCameraScanner camera;
    StandinFilePicker filePicker;

    // The pointers lead into this struct and own nothing, so it must outlive whatever uses them
    // and must not move meanwhile. Their order has to follow PlatformServices, not the members
    // above.
    PlatformServices services() {
        return {&window, &tray, &deepLinks, &urlLauncher, &clipboard, &camera, &filePicker};
    }
};

}  // namespace tovra
