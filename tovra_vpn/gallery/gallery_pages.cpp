/*
 * Builds the list of named pictures, each paired with a function that draws it on demand. Single
 * controls are laid out on a throwaway page by `onPage`, dialogs are opened over a `FakeScreen` by
 * `dialogShot`, and the icon and resource sheets are painted straight into an image. Some labels
 * are looked up while the list is built and others while a picture is drawn, so the same
 * LocalizationScope has to stay live from the call of `allShots` to the last `render`. Drawing
 * controls and dialogs also runs the event queue, so it belongs on the GUI thread with a
 * QApplication in place.
 */
#include "tovra_vpn/gallery/gallery_pages.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_icon_circle.h"
#include "tovra_vpn/presentation/common/styles/app_svg.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_checkbox.h"
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_footer_bar.h"
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_list_divider.h"
#include "tovra_vpn/presentation/common/widgets/pixel_radio_item.h"
#include "tovra_vpn/presentation/common/widgets/pixel_result_dialog.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/common/widgets/pixel_sunken_box.h"
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QEvent>
#include <QHoverEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <memory>

namespace tovra::gallery {

namespace {

constexpr int kWidth = 393;
constexpr int kHeight = 752;

// The dialogs' links open as in the client.
UrlLauncher& links() {
    // One launcher serves all dialogs and lasts until the program ends, so the reference handed to
    // a dialog cannot outlive it.
    static DesktopUrlLauncher launcher;
    return launcher;
}

// Handling one event can post others, such as a layout request that leads to a repaint, so a
// single pass may not be enough. The fixed count keeps a widget that goes on posting events, for
// instance from an animation, from holding the gallery here forever.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// No real pointer is involved: the event is sent straight to the widget and handled before this
// returns. The old position (-1, -1) lies outside the widget and the new one (5, 5) inside, as
// when a pointer enters.
void hover(QWidget* widget) {
    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
    QCoreApplication::sendEvent(widget, &enter);
}

// A blue page holding `widget` with some room around it.
QImage onPage(QWidget* widget, Qt::LayoutDirection direction, int width = 340, int margin = 12,
             const std::function<void()>& beforeGrab = {}) {
    // The page is on the stack and is never shown. It exists only for this one picture, and
    // whatever it owns goes with it.
    QWidget page;
    page.setLayoutDirection(direction);
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, AppColors::color(AppColors::accentBlue));
    page.setPalette(palette);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(margin, margin, margin, margin);
    // The layout hands `widget` over to the page, which deletes it on return. Callers therefore
    // pass a fresh heap object and must not keep the pointer. The widget also takes on the page's
    // layout direction here unless it has set its own.
    layout->addWidget(widget);
    // The width is fixed and the height follows the content. With the default arguments the widget
    // gets 340 - 2 * 12 = 316 px across.
    page.resize(width, layout->sizeHint().height());
    // A widget normally gets its final style and geometry when it is shown. As this page is not,
    // polishing and layout are forced by hand; otherwise the grab or the hook could meet children
    // that have not been placed yet.
    page.ensurePolished();
    layout->activate();
    settle();
    // Runs after the layout has settled, so the hook can rely on final positions inside the
    // widget. Nothing settles afterwards, so a change made here must take effect at once to be in
    // the picture.
    if (beforeGrab) beforeGrab();
    return page.grab().toImage();
}

// The window a dialog opens over: a blue page under an 81 px navy header.
class FakeScreen : public QWidget {
public:
    explicit FakeScreen(Qt::LayoutDirection direction) {
        setLayoutDirection(direction);
        resize(kWidth, kHeight);
        // Must be set before `show()`. The widget then counts as visible to Qt, and so can its
        // children, while no window appears on the desktop.
        setAttribute(Qt::WA_DontShowOnScreen);
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppColors::color(AppColors::accentBlue));
        painter.fillRect(QRect(0, 0, width(), 81), AppColors::color(AppColors::windowNavy));
        painter.setPen(Qt::white);
        painter.setFont(AppFonts::windowTitle(20));
        painter.drawText(QRect(0, 0, width(), 81), Qt::AlignCenter, QStringLiteral("gallery.exe"));
    }
};

// Wraps a dialog into a shot. `open` gets the screen to open over and is called only when the shot
// is rendered, with a new screen each time, so one dialog cannot leave traces in the next picture.
template <typename Open>
Shot dialogShot(const QString& name, Qt::LayoutDirection direction, Open open) {
    return {name, [direction, open] {
                FakeScreen screen(direction);
                // The result is kept in a local until the dialog is closed. Being declared after
                // `screen`, it is also destroyed before it.
                auto task = open(&screen);
                // Gives the dialog its turn of the event queue, so that it is laid out before the
                // grab.
                settle();
                QImage image = screen.grab().toImage();
                // Nobody presses a button here, so the dialog is closed by code once its picture
                // is taken. The `settle` that follows lets whatever waits for the closing finish
                // while the screen still exists.
                DialogRoute::closeTop(&screen);
                settle();
                return image;
            }};
}

QImage signalIcons() {
    // Five steps of 40 px and 10 px on the left make 210 px. The last icon starts at 10 + 4 * 40 =
    // 170 and ends at 202, leaving 8 px on the right, the same as between two icons.
    QImage image(5 * 40 + 10, 50, QImage::Format_ARGB32);
    image.fill(AppColors::color(AppColors::faceGrey));
    QPainter painter(&image);
    for (int step = 0; step <= 4; ++step) {
        QSvgRenderer svg(AppSvg::signalLoading(step).toUtf8());
        svg.render(&painter, QRectF(10 + step * 40, 9, 32, 32));
    }
    return image;
}

// Every picture under `folder` of the resources, 48 px each, with its name.
QImage pictureSheet(const QString& folder, bool recursive) {
    QStringList files;
    // The ":/" prefix makes this a path into the compiled-in resources, not the disk. Without
    // `recursive` the files of subfolders are left out.
    QDirIterator it(":/" + folder, QDir::Files, recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) files << it.next();
    // The iterator promises no particular order; sorting keeps each picture in the same cell from
    // run to run.
    files.sort();
    constexpr int kCell = 96, kColumns = 6, kIcon = 48;
    // Rounds up so that a partly filled last row counts: 13 files give (13 + 5) / 6 = 3 rows, 12
    // files give 2.
    const int rows = int((files.size() + kColumns - 1) / kColumns);
    // At least one row, because an image of height 0 is null and cannot be painted on. An empty
    // folder thus gives a blank sheet of 576 x 96 px.
    QImage sheet(kCell * kColumns, std::max(1, rows) * kCell, QImage::Format_ARGB32);
    sheet.fill(AppColors::color(AppColors::faceGrey));
    QPainter painter(&sheet);
    painter.setFont(AppFonts::font(AppFonts::robotoMono, 9));
    for (int i = 0; i < files.size(); ++i) {
        // Cells fill row by row: file 8 goes to column 2 of row 1, at x = 192 and y = 96.
        const QRect cell((i % kColumns) * kCell, (i / kColumns) * kCell, kCell, kCell);
        PixelImage::draw(painter, QRectF(cell.center().x() - kIcon / 2.0, cell.top() + 12, kIcon, kIcon),
                         QImage(files[i]));
        painter.setPen(AppColors::color(AppColors::inkDark));
        // The icon covers 12 to 60 px of the cell and the name starts at 64, which leaves it 32
        // px. File names rarely contain spaces, so they may break at any character.
        painter.drawText(cell.adjusted(2, 64, -2, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                         QFileInfo(files[i]).fileName());
    }
    return sheet;
}

}  // namespace

// Only lists the pictures; no control is created until a shot's `render` is called. Names must be
// unique, since the gallery program uses them as file names and a repeated one would overwrite the
// earlier picture. The order here is the order in the gallery window.
std::vector<Shot> allShots(Qt::LayoutDirection d) {
    // Used only while the list is built. The render functions either hold a copy of a label or ask
    // for the catalogue again, so none of them keeps this reference.
    const AppLocalizations& l = AppLocalizations::of();
    std::vector<Shot> shots;
    const auto add = [&](const QString& name, std::function<QImage()> render) {
        shots.push_back({name, std::move(render)});
    };

    // Push buttons in every state.
    const auto action = [d](const QString& label, auto configure) {
        // Captures by value, because the function is called after `action` has returned. Each call
        // creates a new button, so a shot can be rendered more than once.
        return [d, label, configure] {
            auto* button = new PixelActionButton(label, [] {});
            // The state is applied before the button is put on a page, so the size measured there
            // already includes it, for example a leading image.
            configure(button);
            return onPage(button, d);
        };
    };
    add("action_rest", action(l.continueAction(), [](PixelActionButton*) {}));
    add("action_hover", action(l.continueAction(), [](PixelActionButton* b) { hover(b); }));
    add("action_pressed", action(l.continueAction(), [](PixelActionButton* b) { b->setDown(true); }));
    // The disabled look is reached by taking the tap callback away, not through `setEnabled`.
    add("action_disabled", action(l.continueAction(), [](PixelActionButton* b) { b->setOnTap({}); }));
    add("action_focused", action(l.continueAction(), [](PixelActionButton* b) { b->setFocus(); }));
    add("action_selected", action(l.maskAuto(), [](PixelActionButton* b) { b->setSelected(true); }));
    add("action_busy", action(l.signInAction(), [](PixelActionButton* b) { b->setBusy(true); }));
    add("action_shrunk", action(l.splitTunnelingPickFromExplorer(), [](PixelActionButton* b) { b->setShrinkLabel(true); }));
    // The same label as in action_shrunk but without `setShrinkLabel`, so the two pictures show
    // both treatments of one long text side by side.
    add("action_elided", action(l.splitTunnelingPickFromExplorer(), [](PixelActionButton*) {}));
    add("action_leading_trailing", action(l.keyMakeDefault(), [](PixelActionButton* b) {
            b->setLeading(QImage(QStringLiteral(":/assets/Icon.png")), QSize(24, 24));
            b->setTrailing(PixelActionButton::chevron());
        }));

    const auto dashboard = [d](bool held) {
        return [d, held] {
            // The label is looked up during rendering, unlike those passed to `action`, which is
            // why the scope must still be live then.
            auto* button = new PixelDashboardButton(AppLocalizations::of().goToDashboard(), [] {});
            button->setDown(held);
            return onPage(button, d);
        };
    };
    add("dashboard_rest", dashboard(false));
    add("dashboard_pressed", dashboard(true));

    const auto link = [d](bool hovered) {
        return [d, hovered] {
            auto* row = new PixelLinkButton(QStringLiteral("assets/TG.webp"), AppLocalizations::of().graceTariffBot(), [] {});
            if (hovered) hover(row);
            return onPage(row, d);
        };
    };
    add("link_rest", link(false));
    add("link_hover", link(true));

    add("checkbox_states", [d] {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->addWidget(new PixelCheckbox(false));
        layout->addWidget(new PixelCheckbox(true));
        // The stretch takes the spare width, so the two boxes stay together at the leading edge:
        // on the left, or on the right in a right-to-left language.
        layout->addStretch();
        return onPage(row, d);
    });
    add("toggle_states", [d] {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->addWidget(new W95Toggle(false));
        layout->addWidget(new W95Toggle(true));
        layout->addStretch();
        return onPage(row, d);
    });
    const auto radio = [d](bool selected, bool hovered) {
        return [d, selected, hovered] {
            auto* item = new PixelRadioItem(AppLocalizations::of().settingsReceive(), selected, [] {});
            auto* box = new PixelSunkenBox(item, AppColors::faceGrey);
            // The hover has to wait for the layout, because the label's rectangle is known only
            // once the item has its final size. The item still exists at that point, as the page
            // is destroyed after the grab.
            return onPage(box, d, 340, 12, [item, hovered] {
                if (!hovered) return;
                const QPointF at = item->labelAreaRect().center();
                // A move with no button held, aimed at the middle of the label. Sending it
                // directly spares the item from depending on a real pointer.
                QMouseEvent move(QEvent::MouseMove, at, item->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(item, &move);
            });
        };
    };
    add("radio_rest", radio(false, false));
    add("radio_selected", radio(true, false));
    add("radio_hover", radio(false, true));
    add("sunken_box", [d] {
        auto* label = new QLabel(QStringLiteral("vless://…"));
        label->setFont(AppFonts::rowLabel());
        return onPage(new PixelSunkenBox(label, AppColors::fieldGrey, {50, QMargins(10, 0, 10, 0), Qt::AlignLeading | Qt::AlignVCenter, true}), d);
    });
    add("footer_bar", [d] {
        auto* button = new PixelActionButton(AppLocalizations::of().splitTunnelingAddShort(), [] {});
        // The full window width and no margin, so the bar runs from edge to edge instead of
        // sitting in the usual blue border.
        return onPage(new PixelFooterBar(button, QMargins(15, 12, 15, 24)), d, kWidth, 0);
    });
    add("list_divider", [d] { return onPage(new PixelListDivider, d); });
    add("window", [d] {
        auto* window = new PixelWindow(QStringLiteral("masking.exe"), 18, QStringLiteral("assets/alert.webp"));
        auto* body = new QLabel(AppLocalizations::of().obfuscationDescription());
        // Lets the text break to the 316 px the page leaves; on one line its length would set the
        // width of the window.
        body->setWordWrap(true);
        body->setFont(AppFonts::dialogBody());
        body->setContentsMargins(20, 20, 20, 20);
        window->addChild(body);
        return onPage(window, d);
    });
    add("shrink_to_fit", [d] {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        for (const QString& text : {AppLocalizations::of().searchHint(), AppLocalizations::of().splitTunnelingSearchAppsPackageHint(),
                                    AppLocalizations::of().splitTunnelingPickFromExplorer()}) {
            auto* fit = new ShrinkToFitText(text, AppFonts::font(AppFonts::tovra, 20), 14, 2);
            fit->setColor(Qt::white);
            // The same 200 px for the three texts, so any difference between them in the picture
            // comes from the length of the text alone.
            fit->setFixedWidth(200);
            layout->addWidget(fit);
        }
        return onPage(column, d);
    });
    add("chevron_and_icons", [d] {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->addWidget(new PixelChevron);
        layout->addWidget(new AppIconCircle(QStringLiteral("telegram")));
        layout->addWidget(new AppIconCircle(QString()));
        layout->addStretch();
        return onPage(row, d);
    });
    // Takes no direction and draws no text, so this picture is the same in each language.
    add("signal_icon_steps", [] { return signalIcons(); });

    const auto search = [d](QString text, bool showClear) {
        return [d, text, showClear] {
            auto* field = new PixelSearchField(AppLocalizations::of().searchHint(), [](const QString&) {}, showClear);
            field->setText(text);
            return onPage(field, d);
        };
    };
    add("search_empty", search(QString(), true));
    add("search_text", search(QStringLiteral("Germany"), true));
    // The same text as search_text, so the two pictures differ only in the clear button.
    add("search_no_clear", search(QStringLiteral("Germany"), false));
    add("search_long_hint", [d] {
        // Two hints joined into one, to show what the field does with a placeholder that is longer
        // than it is wide.
        auto* field = new PixelSearchField(AppLocalizations::of().splitTunnelingSearchAppsPackageHint() + " " +
                                               AppLocalizations::of().splitTunnelingNothingFoundHint(),
                                           [](const QString&) {});
        return onPage(field, d);
    });

    // Only the files directly in the folder; the next two sheets show subfolders of it. File names
    // are not translated, so the sheets need no direction.
    add("pictures", [] { return pictureSheet("assets", false) ; });
    add("pictures_server_icons", [] { return pictureSheet("assets/server_icons", false); });
    add("pictures_flags", [] { return pictureSheet("assets/flags_circle", false); });

    // Dialogs.
    shots.push_back(dialogShot("dialog_app_error", d, [](QWidget* s) { return showAppErrorDialog(s, AppLocalizations::of().vpnErrorPortsUnavailable()); }));
    // The callbacks of the dialogs are empty, so closing one for its picture sets nothing else in
    // motion. Texts and links are fetched when the dialog opens, not when this list is built.
    shots.push_back(dialogShot("dialog_key_reissued", d, [](QWidget* s) { return showKeyReissuedDialog(s, links(), "https://t.me/bot", "https://example.com", [] {}); }));
    shots.push_back(dialogShot("dialog_session_expired", d, [](QWidget* s) { return showSessionExpiredDialog(s, [] {}, [] {}); }));
    shots.push_back(dialogShot("dialog_renew_subscription", d, [](QWidget* s) { return showRenewSubscriptionDialog(s, links(), "https://t.me/bot", "https://example.com", [] {}); }));
    shots.push_back(dialogShot("dialog_alien_key", d, [](QWidget* s) { return showAlienKeyDialog(s, links(), "https://example.com/buy"); }));
    shots.push_back(dialogShot("dialog_delete_key", d, [](QWidget* s) { return showDeleteKeyDialog(s); }));
    shots.push_back(dialogShot("dialog_change_connected_key", d, [](QWidget* s) { return showChangeConnectedKeyDialog(s); }));
    shots.push_back(dialogShot("dialog_reconnect_location", d, [](QWidget* s) { return showReconnectForLocationDialog(s); }));
    // The same dialog as the one before, with its message replaced through the optional argument.
    shots.push_back(dialogShot("dialog_reconnect_mask", d, [](QWidget* s) { return showReconnectForLocationDialog(s, AppLocalizations::of().maskReconnectRequired()); }));
    shots.push_back(dialogShot("dialog_grace_tariff", d, [](QWidget* s) { return showGraceTariffDialog(s, links(), "https://t.me/bot", "https://example.com/buy"); }));
    shots.push_back(dialogShot("dialog_inform", d, [](QWidget* s) { return showInformDialog(s, AppLocalizations::of().betaReturnConfirmTitle(), AppLocalizations::of().betaReturnConfirmText(), {}); }));
    shots.push_back(dialogShot("dialog_result_success", d, [](QWidget* s) { return showPixelResultDialog(s, AppLocalizations::of().qrKeysAddedSuccess(), AppLocalizations::of().continueAction(), {}, true); }));
    shots.push_back(dialogShot("dialog_result_failure", d, [](QWidget* s) { return showPixelResultDialog(s, AppLocalizations::of().qrKeysAddError(), AppLocalizations::of().tryAgain(), {}, false); }));
    // One text twice with a blank line between, to show how the error dialog copes with a message
    // much longer than usual.
    shots.push_back(dialogShot("dialog_long_message", d, [](QWidget* s) { return showAppErrorDialog(s, AppLocalizations::of().alienKeyDescription() + "\n\n" + AppLocalizations::of().alienKeyDescription()); }));
    shots.push_back(dialogShot("auth_keys_added", d, [](QWidget* s) { return showKeysAddedResult(s); }));
    shots.push_back(dialogShot("auth_retry_all_failed", d, [](QWidget* s) { return showKeysRetryPrompt(s, true); }));
    // The flag tells a retry after a complete failure, as in the shot before, from one where some
    // keys were added.
    shots.push_back(dialogShot("auth_retry_partly", d, [](QWidget* s) { return showKeysRetryPrompt(s, false); }));
    shots.push_back(dialogShot("auth_rate_limit", d, [](QWidget* s) { return showEmailAuthError(s, EmailAuthError::rateLimit(125, std::nullopt)); }));
    shots.push_back(dialogShot("auth_key_reissued", d, [](QWidget* s) { return showEmailAuthError(s, EmailAuthError(EmailAuthError::Kind::keyReissued)); }));
    shots.push_back(dialogShot("auth_user_not_found", d, [](QWidget* s) { return showEmailAuthError(s, EmailAuthError(EmailAuthError::Kind::userNotFound)); }));
    return shots;
}

}  // namespace tovra::gallery
