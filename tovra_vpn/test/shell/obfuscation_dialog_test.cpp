/*
 * Opens the window that explains traffic masking and checks its text, its place and the ways to
 * close it. A detached coroutine shows the dialog over the current page and sets a flag once the
 * dialog's task has ended. Tests find the dialog through the topmost route, tap somewhere and wait
 * for that flag.
 */
#include "shell_fixture.h"

#include "async/start_detached.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/windows/widgets/obfuscation_dialog.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "support/run_task.h"

#include <QLabel>

namespace tovra::test {
namespace {

class ObfuscationDialogTest : public ShellTest {
protected:
    ObfuscationDialog* open(const QString& mask) {
        closed = false;
        showInWindow(&navigator());
        // The coroutine runs up to its first suspension inside this call, so the route can be
        // looked up on the next line.
        startDetached(run(mask), "masking window");
        DialogRoute* route = DialogRoute::topmost(window.get());
        return route ? qobject_cast<ObfuscationDialog*>(route->content()) : nullptr;
    }
    // The mask is taken by value because the coroutine outlives the call that started it.
    QCoro::Task<void> run(QString mask) {
        auto dialog = showObfuscationDialog(nav->currentPage(), mask);
        co_await std::move(dialog);
        closed = true;
    }
    bool closed = false;
};

TEST_F(ObfuscationDialogTest, ShowsTheMaskAndEveryWayOutClosesIt) {
    struct Way {
        const char* name;
        QPoint at;  // none: the ok button
    };
    // A null point stands for the ok button. The other two have x = 5, left of the card's edge at
    // 16, so they land beside it.
    for (const Way& way : {Way{"ok", {}}, Way{"veil", {5, 700}}, Way{"top strip", {5, 20}}}) {
        SCOPED_TRACE(way.name);
        ObfuscationDialog* dialog = open(QStringLiteral("—"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->mask(), "—");
        QStringList texts;
        for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.contains("Masks VPN traffic as regular HTTPS. Your provider can't tell you're using a VPN."));
        // The card keeps 16 px from the sides.
        EXPECT_EQ(dialog->geometry().left(), 16);
        EXPECT_EQ(dialog->width(), 393 - 32);
        if (way.at.isNull())
            tap(dialog->findChild<QWidget*>("OkButton"));
        else
            tap(DialogRoute::topmost(window.get()), way.at);
        // The next round opens a new window and resets the flag, so this one must be gone first.
        ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    }
}

TEST_F(ObfuscationDialogTest, RenderedInEnglishAndArabic) {
    for (const char* language : {"en", "ar"}) {
        useLanguage(language);
        ObfuscationDialog* dialog = open(QStringLiteral("www.example-mask-server.com"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->layoutDirection(), std::string(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        shoot(*window, "masking");
        tap(dialog->findChild<QWidget*>("OkButton"));
        ASSERT_TRUE(runLoopUntil([&] { return closed; }));
    }
}

}  // namespace
}  // namespace tovra::test
