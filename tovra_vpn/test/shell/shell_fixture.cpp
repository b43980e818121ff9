#include "shell_fixture.h"

#include "backend_test_support.h"
#include "tovra_vpn/core/router/root_navigator_key.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

namespace tovra::test {

namespace {

// The builder captures by value because it runs after this function has returned. `name` doubles
// as the widget's object name, so a test can find the page by it.
RouteDefinition page(const QString& pattern, const QString& name, bool withField = false) {
    return {pattern, name, [name, withField](const ScreenContext&, const RouteState&) {
                auto* widget = new QWidget;
                widget->setObjectName(name);
                if (withField) {
                    auto* field = new QLineEdit(widget);
                    field->setObjectName(QStringLiteral("pageField"));
                    field->setGeometry(20, 300, 300, 30);
                }
                return widget;
            }};
}

}  // namespace

void ShellTest::SetUp() {
    ASSERT_TRUE(AppFonts::load());
    ASSERT_TRUE(storeDir.isValid());
    startLogSection();
    useLanguage("en");
    backendScope = std::make_unique<BackendConfigScope>(loopbackOnlyBackend());
    storage = std::make_shared<StorageDataSourceImpl>(storeDir.path());
    container = std::make_unique<ProviderContainer>(containerOverrides());
    window = std::make_unique<QWidget>();
    window->resize(393, 752);
    new QVBoxLayout(window.get());
    window->layout()->setContentsMargins(0, 0, 0, 0);
}

void ShellTest::TearDown() {
    // Asking exists() first keeps teardown from creating the provider, which would start a check
    // of its own. Successes and failures both count as answers: after two checkVersion() calls,
    // three outcomes are awaited.
    if (container && container->exists(appVersionProvider)) {
        const auto outcomes = [] {
            return logCount("INFO", "Version", "checkAppVersion response [") +
                   logCount("ERROR", "Version", "checkAppVersion failed");
        };
        EXPECT_TRUE(runLoopUntil([&] { return outcomes() >= 1 + versionChecks; }, std::chrono::seconds(20)));
    }
    window.reset();
    runLoopFor(std::chrono::milliseconds(10));
    router.reset();
    container.reset();
    // The scope was built from the server's configuration, so it ends before the server does.
    backendScope.reset();
    server.reset();
    // The direction belongs to the whole application, so a right-to-left test would otherwise
    // affect the next one.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

std::vector<ProviderOverride> ShellTest::containerOverrides() const {
    std::vector<ProviderOverride> all{storageProvider.overrideWithValue(storage)};
    all.insert(all.end(), overrides.begin(), overrides.end());
    return all;
}

void ShellTest::checkVersion() {
    // Counted before the check runs, so TearDown still waits for its answer if the wait below runs
    // out.
    ++versionChecks;
    runTask(container->notifier(appVersionProvider).check(), std::chrono::seconds(10));
}

void ShellTest::useLanguage(const QString& code) {
    // Assignment alone would build the new scope while the old one still lives; resetting first
    // keeps the two from overlapping.
    scope.reset();
    scope = std::make_unique<LocalizationScope>(AppLocale(code));
    const Qt::LayoutDirection direction =
        code == "ar" || code == "fa" ? Qt::RightToLeft : Qt::LeftToRight;
    QApplication::setLayoutDirection(direction);
    // The window is still null when SetUp calls this. Once a direction is set on the window it no
    // longer follows the application's, so both must be set.
    if (window) window->setLayoutDirection(direction);
}

StandinProcess& ShellTest::backend() {
    if (!server) {
        server = std::make_unique<StandinProcess>();
        backendScope.reset();
        backendScope = std::make_unique<BackendConfigScope>(server->config());
    }
    return *server;
}

Navigator& ShellTest::navigator() {
    // `nav` does not own the navigator; the widget it is placed in does. A test that deletes that
    // widget must set `nav` to null, and the next call then builds a fresh router and navigator.
    if (!nav) {
        router = std::make_unique<AppRouter>(RouterHooks{}, std::vector<RouteDefinition>{
                                                                page("/home", "HomePage", true),
                                                                page("/keys", "KeysPage"),
                                                                page("/", "StartPage"),
                                                            });
        nav = new Navigator(*router, *container, clock, PlatformServices{});
        rootNavigatorKey().attach(nav);
        nav->go("/home");
    }
    return *nav;
}

void ShellTest::showInWindow(QWidget* content) {
    // The layout makes the window the parent of `content`, so resetting the window deletes it too.
    window->layout()->addWidget(content);
    window->show();
    QApplication::setActiveWindow(window.get());
    runLoopFor(std::chrono::milliseconds(5));
}

QWidget* ShellTest::pageField() const {
    return nav ? nav->findChild<QWidget*>(QStringLiteral("pageField")) : nullptr;
}

QImage grabImage(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

void tap(QWidget* widget, QPoint at) {
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// For a widget of 100 by 40 the point is (49, 19), as QRect's right and bottom edges are 99 and
// 39.
void tap(QWidget* widget) { tap(widget, widget->rect().center()); }

void shoot(QWidget& widget, const QString& name) {
    const QByteArray dir = qgetenv("TOVRA_SHOTS_DIR");
    // An empty variable counts as unset. With the directory "shots" and English, "update-prompt"
    // ends up in shots/en/update-prompt.png.
    if (dir.isEmpty()) return;
    const QString language = AppLocalizations::of().localeName();
    QDir(QString::fromLocal8Bit(dir)).mkpath(language);
    grabImage(widget).save(QString::fromLocal8Bit(dir) + "/" + language + "/" + name + ".png");
}

}  // namespace tovra::test
