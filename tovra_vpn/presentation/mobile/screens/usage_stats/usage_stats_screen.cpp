/*
 * Shows the account's traffic, and keeps the page in step with two watched providers. A new
 * traffic value goes to take(), which stores it in _shown and calls rebuild(); that calls build(),
 * which makes the frame and footer and takes the middle part from buildBody(). A changed link goes
 * straight to rebuild(). Nothing is patched in place: each pass makes a new widget tree from
 * _shown, and _cards and _plan are guarded pointers into that tree for the text getters.
 */
#include "tovra_vpn/presentation/mobile/screens/usage_stats/usage_stats_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/domain/entities/tv_traffic_exception.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_footer_bar.h"
#include "tovra_vpn/presentation/mobile/screens/usage_stats/usage_stats_format.h"
#include "tovra_vpn/presentation/providers/links_provider.h"
#include "tovra_vpn/presentation/providers/tv_account_providers.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

namespace {

// Rethrows the stored exception, since an exception_ptr can only be examined by catching what it
// holds. A null pointer, another exception type or another kind gives false, so those failures
// lead to the retry body and not to the sign-in prompt.
bool needsAuth(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const TvTrafficException& failure) {
        return failure.kind() == TvTrafficErrorKind::needsAuth;
    } catch (...) {
        return false;
    }
}


PaintedText::Style messageStyle() {
    return {AppFonts::font(AppFonts::tovra, 18), AppColors::color(AppColors::white), Qt::AlignHCenter | Qt::AlignVCenter,
            true, 0, 1.3};
}

// Builds one limit's card: the number on the left, detail over caption on the right. The object
// names set here are the ones cardTexts() looks up, so both must change together.
QWidget* statCard(const QString& value, const QString& detail, const QString& caption) {
    auto* card = new FramedBox(raisedCardFrame(), true, QMargins(16, 14, 16, 14));
    card->setObjectName("StatCard");
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* valueText = new PaintedText(value, {AppFonts::font(AppFonts::tovra, 36, QFont::Normal, 1),
                                              AppColors::color(AppColors::windowNavy), Qt::AlignLeading | Qt::AlignVCenter,
                                              false, 1, 1});
    valueText->setObjectName("value");
    // A fixed width makes the right-hand texts start at the same place in each card; a number
    // wider than this is elided, as the text does not wrap.
    valueText->setFixedWidth(90);
    row->addWidget(valueText);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QFont font = AppFonts::font(AppFonts::tovra, 16);
    auto* detailText = new PaintedText(detail, {font, AppColors::color(AppColors::windowNavy),
                                                Qt::AlignLeading | Qt::AlignVCenter, false, 1, 1.2});
    detailText->setObjectName("detail");
    auto* captionText = new PaintedText(caption, {font, AppColors::color(AppColors::windowNavy),
                                                  Qt::AlignLeading | Qt::AlignTop, true, 0, 1.2});
    captionText->setObjectName("caption");
    texts->addWidget(detailText);
    texts->addWidget(captionText);
    row->addLayout(texts, 1);
    card->column()->addLayout(row);
    return card;
}

// Puts the content in the middle of the page: the two equal stretches share the spare height,
// which exists because verticalScroll() grows the holder to the size of its viewport.
QWidget* centredMessage(QWidget* content) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addWidget(centredColumn(content, PageFrame::kBodyMaxWidth));
    layout->addStretch(1);
    return verticalScroll(holder);
}

}  // namespace

UsageStatsScreen::UsageStatsScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("UsageStatsScreen");
    _trafficWatch = this->context().container().listen(
        tvTrafficProvider, [this](const AsyncValue<TvTrafficData>*, const AsyncValue<TvTrafficData>& next) { take(next); },
        true);
    // The footer opens the newest personal-cabinet link.
    _linksWatch = this->context().container().listen(linksProvider, [this](const AppLinks*, const AppLinks&) { rebuild(); });
    rebuild();
}

void UsageStatsScreen::take(const AsyncValue<TvTrafficData>& next) {
    // A retry keeps the earlier outcome until the new one arrives; a reload
    // for changed inputs (the language) shows the spinner.
    if (next.isLoading() && _retrying) return;
    // Cleared by the first value that is not skipped. After an error and a tap on retry, the
    // loading value is ignored and the error stays on the page; the data that follows clears the
    // flag, so a later reload shows the spinner again.
    _retrying = false;
    _shown = next;
    // Without content there is nothing to replace; the constructor's own rebuild() then makes the
    // first tree from the value stored above.
    if (content()) rebuild();
}

void UsageStatsScreen::retry() {
    // Set before the invalidation, so a loading value that arrives during that call is already
    // recognised as part of the retry.
    _retrying = true;
    context().container().invalidate(tvTrafficProvider);
}

// Reads the texts back from the built widgets, not from the data. The list is empty when the body
// is not the stats one, and a card that lacks a named text gives a shorter inner list.
QList<QStringList> UsageStatsScreen::cardTexts() const {
    QList<QStringList> texts;
    if (!_cards) return texts;
    for (QWidget* card : _cards->findChildren<QWidget*>("StatCard")) {
        QStringList parts;
        for (const char* name : {"value", "detail", "caption"})
            if (auto* text = card->findChild<PaintedText*>(name)) parts << text->text();
        texts << parts;
    }
    return texts;
}

// Gives the whole painted line, with the translated label and the colon before the plan; empty
// while no footer has been built.
QString UsageStatsScreen::planText() const {
    auto* text = _plan ? qobject_cast<PaintedText*>(_plan.data()) : nullptr;
    return text ? text->text() : QString();
}

// Chooses the body from _shown: data first, so a value that still gives data keeps its cards, then
// the error, then the spinner. Each branch sets _body beside the widgets it makes, so shownBody()
// names what was built.
QWidget* UsageStatsScreen::buildBody() {
    const auto& t = AppLocalizations::of();
    // Cleared by hand because rebuild() deletes the old tree later: until then the guarded pointer
    // would still lead cardTexts() to the old cards.
    _cards = nullptr;
    if (const TvTrafficData* data = _shown.valueOrNull()) {
        _body = Body::stats;
        auto* column = new QWidget;
        auto* layout = columnOn(column, {}, 15);
        // A type with 3.5 used of 1536 becomes a card with "3.5" and "/ 1.5TB" followed by its
        // title. An empty list leaves the column blank.
        for (const TvTrafficType& type : data->types)
            layout->addWidget(statCard(formatUsedTraffic(type.usedGib),
                                       "/ " + formatTrafficLimit(type.limitGib) + " " + QString::fromStdString(type.title),
                                       t.trafficBandwidth()));
        layout->addStretch(1);
        auto* outer = new QWidget;
        auto* outerLayout = new QVBoxLayout(outer);
        // These margins lie outside the width limit, so the cards themselves can still reach
        // kBodyMaxWidth on a wide window.
        outerLayout->setContentsMargins(15, 20, 15, 30);
        outerLayout->addWidget(centredColumn(column, PageFrame::kBodyMaxWidth));
        _cards = column;
        return verticalScroll(outer);
    }
    if (_shown.hasError()) {
        if (needsAuth(_shown.error())) {
            _body = Body::needsAuth;
            // The prompt has no button of its own; the footer's button opens the sign-in page in
            // this state.
            return centredMessage(new PaintedText(t.usageStatsSignInPrompt(), messageStyle()));
        }
        _body = Body::error;
        auto* column = new QWidget;
        auto* layout = columnOn(column, {}, 20);
        layout->addWidget(new PaintedText(t.usageStatsLoadError(), messageStyle()));
        auto* button = wideButton(t.tryAgain(), [this] { retry(); });
        button->setObjectName("RetryButton");
        layout->addWidget(button);
        return centredMessage(column);
    }
    _body = Body::spinner;
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    // A windowNavy arc turning while the traffic loads.
    auto* spinner = new CircularProgress(36, 4, AppColors::color(AppColors::windowNavy));
    spinner->setObjectName("Spinner");
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return holder;
}

QWidget* UsageStatsScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* frame = new PageFrame(t.usageStatsTitle(), "assets/uber2.png", 28);
    auto* page = new QWidget;
    auto* layout = columnOn(page, {}, 0);
    layout->addWidget(buildBody(), 1);

    const TvTrafficData* data = _shown.valueOrNull();
    // Only the needsAuth failure turns the footer button into sign-in; with another failure it
    // stays on managing limits.
    const bool signIn = _shown.hasError() && needsAuth(_shown.error());
    // The dash stands in when there is no data or the data has no title, so the plan row keeps its
    // place in each state.
    const QString plan = data && data->tariffTitle ? QString::fromStdString(*data->tariffTitle) : QStringLiteral("—");
    auto* footer = new QWidget;
    auto* column = columnOn(footer, {}, 10);
    auto* planRow = new QHBoxLayout;
    planRow->setSpacing(8);
    planRow->addStretch(1);
    planRow->addWidget(new PixelPicture("assets/folder.png", QSize(28, 28)));
    auto* planText = new PaintedText(t.currentPlan() + ": " + plan,
                                     {AppFonts::font(AppFonts::tovra, 16), AppColors::color(AppColors::inkDark),
                                      Qt::AlignLeading | Qt::AlignVCenter, false, 1});
    _plan = planText;
    planRow->addWidget(planText);
    planRow->addStretch(1);
    column->addLayout(planRow);
    PixelDashboardButton* action = nullptr;
    if (signIn) {
        action = new PixelDashboardButton(t.signInAction(), [this] {
            startDetached(context().navigator().push("/auth"), "UsageStatsScreen push auth");
        });
    } else {
        // The link is copied into the click handler at build time, so a later link reaches the
        // button only through a new build; that is why the constructor also listens to
        // linksProvider.
        const std::string loginLk = context().container().read(linksProvider).loginLk;
        action =
            new PixelDashboardButton(t.manageLimitsAction(), [launcher = context().platform().urlLauncher, loginLk] {
                launcher->launch(QString::fromStdString(loginLk));
            });
    }
    // Both variants get the same name, so a lookup finds the button in either state.
    action->setObjectName("FooterButton");
    action->setMaximumWidth(PageFrame::kBodyMaxWidth);
    column->addWidget(action);
    layout->addWidget(new PixelFooterBar(footer, QMargins(15, 12, 15, 24)));
    frame->setBody(page, 0);
    return frame;
}

}  // namespace tovra
