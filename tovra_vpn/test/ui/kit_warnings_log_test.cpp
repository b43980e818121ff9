// The kit's and the frame's warnings reach the client's log file, which is
// all a user of the Windows GUI build can send us.
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/testing/log_sinks_scope.h"
#include "ui_fixture.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <functional>

namespace tovra::test {
namespace {

using KitWarningsLogTest = UiTest;

// Each row provokes one warning and looks for it in a log file of its own.
TEST_F(KitWarningsLogTest, GoToTheLogFileWithTheirTag) {
    struct Row {
        const char* name;
        // Held as a function so that the warning is raised inside the log scope below, not while
        // the table is built.
        std::function<void()> cause;
        const char* tag;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"a picture that cannot be loaded",
         [] { (void)PixelImage::load(QStringLiteral("assets/no_such_picture.webp")); }, "PixelImage",
         "cannot load assets/no_such_picture.webp"},
        {"a dialog with no window to open over",
         [] { (void)new DialogRoute(nullptr, new QLabel(QStringLiteral("body")), DialogRoute::Barrier::full, true); },
         "DialogRoute", "no window to open the dialog over"},
        {"a location no route knows", [this] { makeNavigator().go(QStringLiteral("/no/such/page")); }, "Router",
         " for a location of path /no/such/page"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so a line written for an earlier row cannot satisfy a later
        // one.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.log"));
        {
            // The developer log is replaced by a function that drops everything; the file is the
            // one sink the test reads. The inner block ends the scope before the file is opened
            // for reading.
            LogSinksScope scope([&](AppLoggerSinks& sinks) {
                sinks.developerLog = [](std::string_view, std::string_view, std::string_view, std::string_view) {};
                sinks.filePath = path;
            });
            row.cause();
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "nothing was written to app.log";
        const QString log = QString::fromUtf8(file.readAll());
        // Level with tag and the message text are looked for separately, because a row may give
        // just a part of the message, as the router's does.
        EXPECT_TRUE(log.contains(QStringLiteral("[WARN] [%1] ").arg(QString::fromUtf8(row.tag)))) << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8(row.text))) << log.toStdString();
    }
    // Carries out deletions that objects of the rows have put off. With a null receiver this
    // covers every object of the thread, and without an event loop they would stay pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tovra::test
