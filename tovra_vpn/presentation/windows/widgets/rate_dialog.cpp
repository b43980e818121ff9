/*
 * Runs the rating dialog as a small state machine: stars first, then a problem form for ratings
 * below 4 or thanks for the others, and finally a closing view. The flags _advanced and _done
 * together with _rating determine the view; a transition changes them and calls rebuild(), which
 * replaces the whole body. Marked problems and typed text therefore live in the dialog, not in the
 * widgets. Feedback leaves through sendCsat(), which works once per dialog, whether it is called
 * on commit, on submit or from the destructor.
 */
#include "tovra_vpn/presentation/windows/widgets/rate_dialog.h"
#include "tovra_vpn/presentation/common/widgets/wrapped_label.h"

#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_dashboard_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_sunken_box.h"
#include "shell_build_settings.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovra {

namespace {

constexpr int kSide = 20;
// Distance between the left edges of neighbouring stars; both drawing and hit testing use it, so
// they stay aligned.
constexpr int kStarStep = RateDialog::kStarSize + RateDialog::kStarGap;
// Five stars have only four gaps between them; there is none after the last.
constexpr int kRowWidth = 5 * RateDialog::kStarSize + 4 * RateDialog::kStarGap;
constexpr int kProblemGap = 8;
constexpr int kButtonSlack = 8;
constexpr int kTopBelowHeader = 81;

QLabel* label(const QString& text, const QFont& font, Qt::Alignment alignment, QRgb color = AppColors::inkDark) {
    auto* shown = new WrappedLabel(text);
    shown->setFont(font);
    shown->setAlignment(alignment);
    QPalette palette = shown->palette();
    palette.setColor(QPalette::WindowText, AppColors::color(color));
    shown->setPalette(palette);
    return shown;
}

// Heading and hint, 8 px apart; centred, or at the start in the problem view.
QWidget* heading(const QString& title, const QString& hint, bool centred) {
    // AlignLeading follows the layout direction, so the problem view's texts start on the right in
    // a right-to-left language.
    const Qt::Alignment alignment = centred ? Qt::AlignHCenter : Qt::AlignLeading;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(label(title, AppFonts::font(AppFonts::tovra, 20), alignment));
    column->addWidget(label(hint, AppFonts::font(AppFonts::tovra, 14), alignment));
    return box;
}

PixelActionButton* pushButton(const QString& text, std::function<void()> onTap, int height = 50, qreal size = 18) {
    auto* button = new PixelActionButton(text, std::move(onTap));
    button->setButtonHeight(height);
    button->setFontSize(size);
    return button;
}

// The navy bar: the gold star, 10 px, "rate.exe", centred as a group.
class RateHeader : public QWidget {
public:
    RateHeader() {
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), AppColors::color(AppColors::windowNavy));
        const QFont font = AppFonts::windowTitle(20);
        const QString title = QStringLiteral("rate.exe");
        const qreal titleWidth = QFontMetricsF(font).horizontalAdvance(title);
        // Star, gap and title are centred as one block. At a width of 400 with a title of 88, the
        // block is 120 wide, so the star starts at 140 and the title at 140 + 32 = 172.
        const qreal start = (width() - (22 + 10 + titleWidth)) / 2;
        QRectF icon(start, (height() - 22) / 2.0, 22, 22);
        QRectF text(start + 32, 0, titleWidth + 1, height());
        icon = RtlMirror::place(icon, QRectF(rect()), layoutDirection());
        text = RtlMirror::place(text, QRectF(rect()), layoutDirection());
        PixelImage::draw(painter, icon, PixelImage::load(QStringLiteral("assets/gold_star.png")));
        painter.setFont(font);
        painter.setPen(AppColors::color(AppColors::white));
        painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, title);
    }
};

// Five stars laid out in the reading direction; the pointer's distance from
// the row's reading start picks the rating, so the star under it is chosen
// in either direction.
class StarRow : public QWidget {
public:
    // The row stores no rating: it reports pointer positions to the dialog and reads the rating
    // back when it paints.
    explicit StarRow(RateDialog* dialog) : _dialog(dialog) {
        setFixedSize(kRowWidth, RateDialog::kStarSize);
        setObjectName(QStringLiteral("starRow"));
    }

    // Star 0 is the first in reading order; the mirroring moves it to the right end in a
    // right-to-left layout.
    QRect starRect(int index) const {
        const QRect ltr(index * kStarStep, 0, RateDialog::kStarSize, RateDialog::kStarSize);
        return RtlMirror::place(ltr, rect(), layoutDirection());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QImage gold = PixelImage::load(QStringLiteral("assets/gold_star.png"));
        const QImage grey = PixelImage::load(QStringLiteral("assets/disabled_star.png"));
        // Index i stands for rating i + 1, so a rating of 3 paints indexes 0 to 2 gold, and 0
        // leaves them all grey.
        for (int i = 0; i < 5; ++i) PixelImage::draw(painter, starRect(i), i + 1 <= _dialog->rating() ? gold : grey);
    }
    void mousePressEvent(QMouseEvent* event) override { track(event); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Moves carry no single button, so the held ones are tested; dragging with the left button
        // keeps changing the rating.
        if (event->buttons() & Qt::LeftButton) track(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // Press and drag only preview the rating; the release makes it count. Qt keeps sending the
        // mouse events to the pressed widget, so a release outside the row commits too.
        _dialog->commitRating();
    }

private:
    void track(QMouseEvent* event) {
        event->accept();
        const qreal x = event->position().x();
        // In a right-to-left layout the distance is measured from the right edge, matching the
        // mirrored stars.
        _dialog->updateRating(RateDialog::ratingFromDx(layoutDirection() == Qt::RightToLeft ? width() - x : x));
    }

    RateDialog* _dialog;
};

// Children side by side, wrapping to the next line, `gap` apart both ways.
class WrapRow : public QWidget {
public:
    // Lays out its children without a QLayout: arrange() serves both for measuring and for
    // placing.
    explicit WrapRow(int gap) : _gap(gap) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }

    void add(QWidget* child) {
        child->setParent(this);
        _children << child;
        // Another child can add a line, so the parent layout has to ask for the height again.
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override { return {kRowWidth, heightForWidth(kRowWidth)}; }

protected:
    void resizeEvent(QResizeEvent*) override { arrange(width(), true); }

private:
    // Measuring and placing share this walk, so the reported height fits the real positions. At
    // width 300 and gap 8, children 140, 120 and 100 wide and 44 high go to x = 0 and x = 148; the
    // third would end at 276 + 100 = 376, so it wraps to y = 44 + 8 = 52. The result is 52 + 44 =
    // 96.
    int arrange(int width, bool place) const {
        int x = 0, y = 0, line = 0;
        for (QWidget* child : _children) {
            // A little beyond the hint: the pressed frame takes more room than the raised one.
            const QSize size(std::min(child->sizeHint().width() + kButtonSlack, width), child->sizeHint().height());
            // The x > 0 test keeps the first child of a line in place even if it fills the width;
            // otherwise an empty line would come before it.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += line + _gap;
                line = 0;
            }
            if (place) child->setGeometry(RtlMirror::place(QRect(QPoint(x, y), size), QRect(0, 0, width, height()),
                                                           layoutDirection()));
            x += size.width() + _gap;
            // The tallest child sets the line's height, so children of mixed heights do not
            // overlap the next line.
            line = std::max(line, size.height());
        }
        return y + line;
    }

    int _gap;
    QList<QWidget*> _children;
};

// Between 3 and 5 lines high; it scrolls beyond.
class ProblemEdit : public QPlainTextEdit {
public:
    ProblemEdit() {
        setFrameShape(QFrame::NoFrame);
        setFont(AppFonts::font(AppFonts::tovra, 14));
        QPalette palette = this->palette();
        palette.setColor(QPalette::Base, AppColors::color(AppColors::white));
        palette.setColor(QPalette::Text, AppColors::color(AppColors::black));
        palette.setColor(QPalette::PlaceholderText, AppColors::color(AppColors::bevelShadow));
        palette.setColor(QPalette::Highlight, AppColors::color(AppColors::windowNavy));
        setPalette(palette);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Without the document's own margin, the text height is just the lines that fitLines()
        // counts.
        document()->setDocumentMargin(0);
        connect(this, &QPlainTextEdit::textChanged, this, &ProblemEdit::fitLines);
        // Sets the height for the empty text, since textChanged has not fired yet.
        fitLines();
    }

    // The hints repeat the fixed height, so the layout follows whatever fitLines() chose last.
    QSize sizeHint() const override { return {200, height()}; }
    QSize minimumSizeHint() const override { return {0, height()}; }

private:
    // Counts wrapped lines, not paragraphs; a block not laid out yet counts as one. With a line
    // spacing of 18, one line still gives 3 * 18 + 2 = 56 px, and seven lines stop at 5 * 18 + 2 =
    // 92 px.
    void fitLines() {
        const int lineHeight = QFontMetrics(font()).lineSpacing();
        int lines = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        setFixedHeight(std::clamp(lines, 3, 5) * lineHeight + 2);
    }
};

}  // namespace

RateDialog::RateDialog(OnRated onRated, OnSubmit onSubmit, UiClock& clock, UrlLauncher& launcher, QWidget* parent)
    : QWidget(parent), _onRated(std::move(onRated)), _onSubmit(std::move(onSubmit)), _clock(clock), _launcher(launcher) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PixelFrame::raisedWindow().edges());
    column->setSpacing(0);
    _header = new RateHeader;
    column->addWidget(_header);
    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so texts wrap instead of running off sideways, where
    // no scroll bar is offered.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    // The stretch gives the scroll area all the height below the header.
    column->addWidget(_scroll, 1);
    rebuild();
}

RateDialog::~RateDialog() {
    // However the window closed: a low rating that reached its problem view
    // is sent with what was marked and typed, unless it was sent already.
    if (_advanced && _rating < 4) sendCsat(composeProblemMessage());
}

// The order of the tests matters: _advanced is still set once the dialog is done, so _done must be
// looked at first.
RateDialog::View RateDialog::view() const {
    if (_done) return View::done;
    if (!_advanced) return View::stars;
    if (_rating < 4) return View::problem;
    return View::thanks;
}

// A star and the gap after it form one step. With a step of 50, dx 49 gives 0 + 1 = 1 and dx 50
// gives 2. The clamp covers positions outside the row, as in a drag: 260 gives 6, cut to 5, and
// -10 gives 0, raised to 1.
int RateDialog::ratingFromDx(qreal dx) {
    return std::clamp(static_cast<int>(std::floor(dx / kStarStep)) + 1, 1, 5);
}

// Marked problems form the first line, separated by commas, and the typed text follows on the
// next. If one part is missing there is no line break, and text of spaces alone counts as missing.
QString RateDialog::composeProblemMessage() const {
    const QString problems = _chosenProblems.join(QStringLiteral(", "));
    const QString text = _problemText.trimmed();
    if (!problems.isEmpty() && !text.isEmpty()) return problems + QLatin1Char('\n') + text;
    if (!problems.isEmpty()) return problems;
    return text;
}

void RateDialog::updateRating(int rating) {
    if (rating == _rating) return;
    _rating = rating;
    // There is a row to repaint only in the star view; rebuild() clears the pointer for the
    // others.
    if (_starRow) _starRow->update();
}

void RateDialog::commitRating() {
    // A rating of 0 means no star was chosen. The flag makes further releases during the delay
    // harmless: without it each would report the rating and schedule another switch.
    if (_committed || _rating == 0) return;
    _committed = true;
    if (_onRated) _onRated(_rating);
    // From 4 up no text is asked for, so the feedback goes out at once with an empty message; a
    // lower rating waits for the problem view.
    if (_rating >= 4) sendCsat(QString());
    // The star view stays up for kAdvanceDelayMs, so the chosen stars can be seen before the body
    // changes.
    _clock.schedule(std::chrono::milliseconds(kAdvanceDelayMs), this, [this] {
        _advanced = true;
        rebuild();
    });
}

void RateDialog::sendCsat(const QString& message) {
    // After a submit, the destructor's call ends here; this flag is not reset, even by going back
    // to the stars.
    if (_sent) return;
    _sent = true;
    if (_onSubmit) _onSubmit(message, _rating);
}

void RateDialog::toggleProblem(const QString& label) {
    // removeOne() tells whether the label was there, so one call both unmarks it and decides
    // whether to add it. The list keeps the order of marking, which the message follows.
    if (!_chosenProblems.removeOne(label)) _chosenProblems << label;
}

// Nothing has to be marked or typed: an empty message is still sent along with the rating.
void RateDialog::submitProblem() {
    sendCsat(composeProblemMessage());
    _done = true;
    rebuild();
}

// Keeps _rating, so the stars show the earlier choice, but clears _committed so that a release
// counts again and is reported again through _onRated. With _advanced off, closing from the stars
// does not send the problem message.
void RateDialog::backToStars() {
    _advanced = false;
    _committed = false;
    _chosenProblems.clear();
    _problemText.clear();
    rebuild();
}

void RateDialog::openStore() { _launcher.launch(storeProductLink()); }

void RateDialog::finish() {
    _done = true;
    rebuild();
}

// The route is looked up among the ancestors at the time of the tap; a dialog placed outside a
// route stays as it is.
void RateDialog::closeWindow() {
    for (QWidget* at = parentWidget(); at; at = at->parentWidget()) {
        if (auto* route = qobject_cast<DialogRoute*>(at)) {
            route->close();
            return;
        }
    }
}

void RateDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::raisedWindow());
}

// The problem view answers 1 << 20, about a million pixels, which is more than any window offers,
// so the margins of the route decide instead. The other views add the frame's edges, the header
// and the body's height at the inner width.
int RateDialog::heightForWidth(int width) const {
    // The problem view takes all the room it is given.
    if (view() == View::problem) return 1 << 20;
    const QMargins edges = PixelFrame::raisedWindow().edges();
    const int inner = width - edges.left() - edges.right();
    const int body = _body ? _body->heightForWidth(inner) : 0;
    // heightForWidth() gives -1 when the body has no such rule; the maximum keeps that from
    // shortening the sum.
    return edges.top() + edges.bottom() + _header->height() + std::max(0, body);
}

// Builds a complete new body for the current view, swaps it in, and then adjusts the surrounding
// route. Call it after changing the flags, since view() is read once at the start.
void RateDialog::rebuild() {
    const auto& texts = AppLocalizations::of();
    const View shown = view();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kSide, kSide, kSide, kSide);
    column->setSpacing(0);
    // The old row goes away with the old body, so the pointer must not outlast it; only the star
    // view sets it again.
    _starRow = nullptr;
    switch (shown) {
        case View::stars: {
            column->addWidget(heading(texts.rateQuestion(), texts.rateHint(), true));
            column->addSpacing(20);
            auto* row = new StarRow(this);
            column->addWidget(row, 0, Qt::AlignHCenter);
            _starRow = row;
            break;
        }
        case View::problem: {
            column->addWidget(heading(texts.rateProblemHeading(), texts.rateProblemHint(), false));
            column->addSpacing(16);
            auto* problems = new WrapRow(kProblemGap);
            for (const QString& problem : {texts.rateProblemSlow(), texts.rateProblemDisconnects(),
                                           texts.rateProblemServiceDown(), texts.rateProblemNoTraffic(),
                                           texts.rateProblemNoConnect()}) {
                // Created without a handler because the handler needs the button itself, to show
                // whether its problem is marked.
                PixelActionButton* button = pushButton(problem, {}, 44, 14);
                button->setHorizontalPadding(4);
                button->setSelected(_chosenProblems.contains(problem));
                QPointer<PixelActionButton> guarded(button);
                button->setOnTap([this, problem, guarded] {
                    toggleProblem(problem);
                    if (guarded) guarded->setSelected(_chosenProblems.contains(problem));
                });
                problems->add(button);
            }
            column->addWidget(problems);
            column->addSpacing(16);
            column->addWidget(label(texts.rateProblemOther(), AppFonts::font(AppFonts::tovra, 16), Qt::AlignLeading));
            column->addSpacing(8);
            auto* edit = new ProblemEdit;
            edit->setPlaceholderText(texts.rateProblemPlaceholder());
            // The stored text is put in before the signal is connected, so restoring it does not
            // write it back.
            edit->setPlainText(_problemText);
            // Each edit is copied to the dialog, so the message can be composed without asking the
            // editor, even when the window is simply closed.
            connect(edit, &QPlainTextEdit::textChanged, this, [this, edit] { _problemText = edit->toPlainText(); });
            edit->setObjectName("ProblemField");
            PixelSunkenBox::Options options;
            options.padding = QMargins(10, 8, 10, 8);
            options.expandWidth = true;
            column->addWidget(new PixelSunkenBox(edit, AppColors::white, options));
            column->addSpacing(16);
            column->addWidget(pushButton(texts.rateSubmit(), [this] { submitProblem(); }));
            column->addSpacing(10);
            column->addWidget(pushButton(texts.rateBack(), [this] { backToStars(); }));
            // Takes up the spare height of the tall problem view, keeping the form together at the
            // top.
            column->addStretch(1);
            break;
        }
        case View::thanks: {
            column->addWidget(heading(texts.rateThanksHeading(), texts.rateThanksHint(), true));
            column->addSpacing(24);
            column->addWidget(new PixelDashboardButton(QStringLiteral("microsoft store"), [this] {
                // The dialog moves to its closing view whatever becomes of the launch, as no
                // result is examined.
                openStore();
                finish();
            }));
            column->addSpacing(10);
            column->addWidget(pushButton(texts.rateLater(), [this] { finish(); }));
            break;
        }
        case View::done: {
            column->addWidget(heading(texts.rateDoneHeading(), texts.rateDoneHint(), true));
            column->addSpacing(24);
            column->addWidget(pushButton(texts.okAction(), [this] { closeWindow(); }));
            break;
        }
    }
    // The old body is taken out first because setWidget() would delete it on the spot. rebuild()
    // often runs from a tap on a button inside that body, which must survive until its handler
    // returns.
    if (QWidget* old = _scroll->takeWidget()) old->deleteLater();
    _scroll->setWidget(body);
    // setWidget() turns the body's background on; the window's face shows
    // through.
    body->setAutoFillBackground(false);
    _body = body;
    _shownView = shown;
    // The problem view spans the window below the app bar; the others are
    // centred cards.
    for (QWidget* at = parentWidget(); at; at = at->parentWidget()) {
        if (auto* route = qobject_cast<DialogRoute*>(at)) {
            // Both branches set the margins, so going back to the stars restores the card. The
            // width limit of 1 << 20 in effect removes the limit, leaving only the top margin.
            if (shown == View::problem)
                route->setContentMargins(QMargins(0, kTopBelowHeader, 0, 0), 1 << 20);
            else
                route->setContentMargins(QMargins(15, 60, 15, 60), 540);
            break;
        }
    }
    // The height for a given width depends on the view, so the parent has to ask for it again.
    updateGeometry();
}

// The product id is joined at compile time as a literal, so the macro must expand to a string
// literal.
QString storeProductLink() {
    return QStringLiteral("ms-windows-store://pdp/?productid=") + QStringLiteral(TOVRA_STORE_PRODUCT_ID);
}

QCoro::Task<void> showRateDialog(QWidget* context, UrlLauncher& launcher, RateDialog::OnRated onRated,
                                 std::function<void()> onShown, RateDialog::OnSubmit onSubmit) {
    if (onShown) onShown();
    const Navigator* navigator = Navigator::of(context);
    // Without a navigator around the context, the delay after a rating runs on the system clock.
    UiClock& clock = navigator ? navigator->context().clock() : UiClock::system();
    auto* dialog = new RateDialog(std::move(onRated), std::move(onSubmit), clock, launcher);
    auto* route = new DialogRoute(context, dialog, DialogRoute::Barrier::full, true);
    // The constructor's rebuild() ran before the dialog had a route to adjust, so the star view's
    // margins are set here. They must match the card margins in rebuild(), or the card would jump
    // on a later switch.
    route->setContentMargins(QMargins(15, 60, 15, 60), 540);
    return discardValue(awaitDialog(route->result()));
}

}  // namespace tovra
