/*
 * Lets the user choose the traffic mask of one subscription. Two watched providers fill _masks and
 * _selection, and each change goes through _refresh, which swaps the rows or rebuilds the page. A
 * tap on a row changes just the local choice (_selectedKey, _custom, _changed) and redraws the
 * rows. Done runs _confirm, which compares that choice with the saved one, asks first if the
 * connection runs on this key, sends the key to the repository, hands the answer to the selection
 * provider and closes the screen with it.
 */
#include "tovra_vpn/presentation/mobile/screens/masks/mask_select_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/errors/mask_not_allowed_failure.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/frame/header_back_button.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_footer_bar.h"
#include "tovra_vpn/presentation/common/widgets/pixel_list_divider.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace tovra {

namespace {

constexpr QRgb kBadge = 0xFF4E8C6F;
constexpr QRgb kMessage = 0xFFE3E3E3;
constexpr int kSearchRowHeight = 80;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// The tick of a marked row: five squares on a 5 by 4 grid.
void paintTick(QPainter& painter, const QRectF& box) {
    // Column and row of each square: down from the left to the lowest row, then up to the top
    // right. In the 16 by 13 box of MaskRow a square is 3.2 by 3.25.
    static constexpr int kCells[5][2] = {{0, 2}, {1, 3}, {2, 2}, {3, 1}, {4, 0}};
    const qreal cellW = box.width() / 5;
    const qreal cellH = box.height() / 4;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::color(AppColors::white));
    for (const auto& cell : kCells)
        painter.drawRoundedRect(QRectF(box.left() + cell[0] * cellW, box.top() + cell[1] * cellH, cellW, cellH), 0.6, 0.6);
    painter.restore();
}

class MaskAppBar : public QWidget {
public:
    MaskAppBar() {
        setFixedHeight(PageFrame::kAppBarHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 15, 0);
        row->setSpacing(0);
        row->addWidget(new HeaderBackButton, 0, Qt::AlignVCenter);
        row->addWidget(new PaintedText("masking.exe", {AppFonts::windowTitle(20), AppColors::color(AppColors::white),
                                                      Qt::AlignLeading | Qt::AlignVCenter, true, 2}),
                       1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::color(AppColors::windowNavy)); }
};

// The picture and the description of masking, with an optional child below.
QWidget* maskIntro(QWidget* child) {
    auto* intro = new QWidget;
    intro->setObjectName("MaskIntro");
    auto* column = columnOn(intro, QMargins(15, 20, 15, 10), 12);
    column->addWidget(new PixelPicture("assets/IncognitoMask.webp", QSize(180, 180)), 0, Qt::AlignHCenter);
    column->addWidget(centredColumn(new PaintedText(AppLocalizations::of().obfuscationDescription(),
                                                    {AppFonts::font(AppFonts::robotoMono, 14),
                                                     AppColors::color(AppColors::white), Qt::AlignHCenter | Qt::AlignTop,
                                                     true}),
                                    PageFrame::kBodyMaxWidth));
    // The intro takes the child over; above the rows of the list it is used without one.
    if (child) column->addWidget(child);
    return intro;
}

QWidget* listMessage(const QString& text, const QString& hint) {
    auto* message = new QWidget;
    message->setObjectName("MaskListMessage");
    auto* column = columnOn(message, QMargins(24, 24, 24, 24), 8);
    auto* main = new PaintedText(text, {AppFonts::font(AppFonts::tovra, 16), AppColors::color(kMessage),
                                        Qt::AlignHCenter | Qt::AlignTop, true});
    main->setObjectName("message");
    column->addWidget(main);
    // An empty hint adds no second line, as with an empty list of masks.
    if (!hint.isEmpty()) {
        auto* small = new PaintedText(hint, {AppFonts::font(AppFonts::robotoMono, 13),
                                             AppColors::color(AppColors::faceGrey), Qt::AlignHCenter | Qt::AlignTop, true});
        small->setObjectName("hint");
        column->addWidget(small);
    }
    return message;
}

}  // namespace

MaskRow::MaskRow(QString title, QString subtitle, bool marked, std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent), _title(std::move(title)), _subtitle(std::move(subtitle)), _marked(marked) {
    setObjectName("MaskRow");
    auto* column = columnOn(this);
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(15, 10, 15, 10);
    line->setSpacing(12);
    // The badge shows the first letter in upper case, \"n\" as \"N\", and a question mark when
    // there is no title.
    const QString letter = _title.isEmpty() ? QStringLiteral("?") : _title.left(1).toUpper();
    auto* badge = new PaintedText(letter, {AppFonts::font(AppFonts::tovra, 18), AppColors::color(AppColors::white),
                                           Qt::AlignCenter, false, 1});
    badge->setFixedSize(40, 40);
    badge->setAutoFillBackground(true);
    QPalette palette = badge->palette();
    palette.setColor(QPalette::Window, AppColors::color(kBadge));
    badge->setPalette(palette);
    line->addWidget(badge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new PaintedText(_title, {AppFonts::font(AppFonts::tovra, 16), AppColors::color(AppColors::white),
                                              Qt::AlignLeading | Qt::AlignVCenter, false, 1}));
    QColor dim = AppColors::color(AppColors::white);
    dim.setAlphaF(0.6);
    auto* server = new PaintedText(_subtitle, {AppFonts::font(AppFonts::robotoMono, 13), dim,
                                               Qt::AlignLeft | Qt::AlignVCenter, false, 1});
    // Server names read left to right in every language.
    server->setLayoutDirection(Qt::LeftToRight);
    texts->addWidget(server);
    line->addLayout(texts, 1);
    // Keeps the texts clear of the tick that paintEvent draws, which is no widget and so takes no
    // room in the layout: 16 px for the tick and 8 for a gap.
    if (_marked) line->addSpacing(8 + 16);
    column->addWidget(row);
    column->addWidget(new PixelListDivider);
}

void MaskRow::paintEvent(QPaintEvent*) {
    if (!_marked) return;
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::color(AppColors::inputBlue));
    // The bottom 2 px are left out of the centring: in a row 62 high the tick starts at 23.5. Its
    // distance from the end is the row's side margin of 15.
    const QRectF tick(width() - 15 - 16, (height() - 2 - 13) / 2.0, 16, 13);
    paintTick(painter, RtlMirror::place(tick, QRectF(rect()), layoutDirection()));
}

MaskSelectScreen::MaskSelectScreen(const ScreenContext& context, std::string subscriptionToken, std::string keyId,
                                   QWidget* parent)
    : ScreenPage(context, parent), _subscriptionToken(std::move(subscriptionToken)), _keyId(std::move(keyId)) {
    setObjectName("MaskSelectScreen");
    auto& container = this->context().container();
    _masksWatch = container.listen(
        trafficMasksProvider,
        [this](const AsyncValue<std::vector<TrafficMask>>*, const AsyncValue<std::vector<TrafficMask>>& next) {
            _masks = next;
            _refresh();
        },
        true);
    _selectionWatch = container.listen(
        userTrafficMaskProvider(_subscriptionToken),
        [this](const AsyncValue<UserTrafficMask>*, const AsyncValue<UserTrafficMask>& next) {
            _selection = next;
            _refresh();
        },
        true);
    // A watcher that calls back before this point just stores its value, since _refresh rebuilds
    // nothing while there is no content.
    rebuild();
}

MaskSelectScreen::~MaskSelectScreen() = default;

std::optional<UserTrafficMask> MaskSelectScreen::_saved() const {
    // Asks the provider itself, so it gives the choice as it stands now, or nothing while no value
    // is there.
    const AsyncValue<UserTrafficMask> value = context().container().read(userTrafficMaskProvider(_subscriptionToken));
    if (const UserTrafficMask* saved = value.valueOrNull()) return *saved;
    return std::nullopt;
}

bool MaskSelectScreen::_connectedOnThisKey() const {
    auto& container = context().container();
    // A connection on another key is not touched by the mask chosen here, so both the status and
    // the active key have to match before _confirm asks about reconnecting.
    if (container.read(connectionProvider).status() != VpnConnectionStatus::connected) return false;
    return container.notifier(connectionProvider).activeKeyId() == _keyId;
}

void MaskSelectScreen::_adoptSelection(const UserTrafficMask& saved) {
    // The saved choice is taken over once. _select sets _adopted too, so a later update from the
    // provider does not undo what the user tapped.
    if (_adopted) return;
    _adopted = true;
    _selectedKey = saved.isAuto() ? std::nullopt : saved.key();
    // Custom means a saved server name without a key. The three cases are: automatic gives no key
    // and false, key 7 gives 7 and false, a bare server name gives no key and true.
    _custom = !saved.isAuto() && !saved.key() && saved.sni().has_value();
}

void MaskSelectScreen::_revertSelection() {
    if (const auto saved = _saved()) {
        _selectedKey = saved->isAuto() ? std::nullopt : saved->key();
        _custom = !saved->isAuto() && !saved->key() && saved->sni().has_value();
    }
    // Cleared even when there is no saved choice to go back to, so the next Done counts as no
    // change.
    _changed = false;
}

bool MaskSelectScreen::_selectionChanged() const {
    const auto saved = _saved();
    // Without a tap, or without a saved choice to compare with, there is nothing to send and Done
    // just closes the screen.
    if (!saved || !_changed) return false;
    const bool custom = !saved->isAuto() && !saved->key() && saved->sni().has_value();
    // A tap has left the custom server name by now, as _select clears _custom, and whatever was
    // tapped differs from it.
    if (custom) return true;
    // A stored choice that names neither a mask nor a server name is the
    // automatic one, so that the user can leave it.
    if (saved->isAuto() || !saved->key()) return _selectedKey.has_value();
    // Compares the keys and not just the fact of a tap: with 7 saved, tapping 9 and then 7 again
    // is no change, while the automatic row, which has no key, is one.
    return _selectedKey != saved->key();
}

// No key stands for the automatic mask. Nothing is sent here; the choice waits for Done.
void MaskSelectScreen::_select(std::optional<std::int64_t> key) {
    _selectedKey = key;
    _custom = false;
    _adopted = true;
    _changed = true;
    _showRows();
}

void MaskSelectScreen::_onQueryChanged(const QString& text) {
    _query = text;
    _showRows();
}

void MaskSelectScreen::_onScroll(int direction) {
    // Scrolling up opens the search and scrolling down folds it away.
    if (direction < 0) _setSearchOpen(true);
    if (direction > 0) _setSearchOpen(false);
}

void MaskSelectScreen::_setSearchOpen(bool open) {
    if (open == _searchOpen) return;
    _searchOpen = open;
    // The flag is kept even while another body is shown and there is no row to resize.
    if (!_searchRow) return;
    const int target = searchVisible() ? kSearchRowHeight : 0;
    // The animation is a child of the row, so it goes away with the row when the page is rebuilt,
    // and otherwise deletes itself when it stops.
    auto* grow = new QVariantAnimation(_searchRow);
    grow->setStartValue(_searchRow->height());
    grow->setEndValue(target);
    grow->setDuration(160);
    grow->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> row = _searchRow;
    connect(grow, &QVariantAnimation::valueChanged, _searchRow, [row](const QVariant& value) {
        if (row) row->setFixedHeight(value.toInt());
    });
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

bool MaskSelectScreen::eventFilter(QObject* watched, QEvent* event) {
    if (_list && watched == _list->viewport() && event->type() == QEvent::Wheel) {
        // The wheel is read here and not from the scroll bar, so turning it up at the top of the
        // list, where the bar cannot move, still opens the search. The event goes on afterwards
        // and scrolls the list.
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (delta != 0) _onScroll(delta > 0 ? -1 : 1);
    }
    return ScreenPage::eventFilter(watched, event);
}

void MaskSelectScreen::_refresh() {
    if (const UserTrafficMask* saved = _selection.valueOrNull()) _adoptSelection(*saved);
    const bool bothLoaded = _masks.hasValue() && _selection.hasValue();
    // Errors are tested apart from the values, in the same way as in _buildBody, which puts an
    // error before a value.
    const bool listNow = bothLoaded && !_masks.valueOrNull()->empty() && !_masks.hasError() && !_selection.hasError();
    // With the list already up, just the rows are replaced, so the search field stays with its
    // text and focus. Another state needs another body and rebuilds the page.
    if (listNow && _body == Body::list && _list) {
        _showRows();
        return;
    }
    if (content()) rebuild();
}

QList<MaskRow*> MaskSelectScreen::rows() const {
    if (!_list || !_list->widget()) return {};
    // Looks through all levels of the content, so the row of a custom server name is among them.
    // The pointers last until _showRows next replaces the content.
    return _list->widget()->findChildren<MaskRow*>();
}

QWidget* MaskSelectScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* page = filledPage(AppColors::accentBlue);
    auto* layout = columnOn(page);
    layout->addWidget(new MaskAppBar);
    layout->addWidget(_buildBody(), 1);
    _done = new PixelActionButton(t.doneAction(), [this] { startDetached(_confirm(), "MaskSelectScreen confirm"); });
    _done->setObjectName("doneButton");
    _done->setButtonHeight(50);
    _done->setFontSize(18);
    // A rebuild makes a new button, also while a request is running, so its busy state is set
    // again from _busy.
    _done->setBusy(_busy);
    layout->addWidget(new PixelFooterBar(_done, QMargins(15, 15, 15, 15), PageFrame::kBodyMaxWidth));
    return page;
}

QWidget* MaskSelectScreen::_buildBody() {
    const auto& t = AppLocalizations::of();
    // These point into the page being replaced. The bodies without a list leave them null, which
    // is what _showRows, _setSearchOpen, rows and eventFilter test for.
    _searchRow = nullptr;
    _search = nullptr;
    _list = nullptr;
    if (_masks.hasError() || _selection.hasError()) {
        _body = Body::failed;
        return verticalScroll(maskIntro(listMessage(t.maskLoadFailed(), t.somethingWentWrong())));
    }
    if (_masks.hasValue() && _selection.hasValue()) {
        // An empty list would leave nothing to choose from, so it gets the message of a failed
        // load, without the hint.
        if (_masks.valueOrNull()->empty()) {
            _body = Body::empty;
            return verticalScroll(maskIntro(listMessage(t.maskLoadFailed(), {})));
        }
        _body = Body::list;
        auto* holder = new QWidget;
        auto* column = columnOn(holder);
        _searchRow = new QWidget;
        _searchRow->setObjectName("searchRow");
        _searchRow->setFixedHeight(searchVisible() ? kSearchRowHeight : 0);
        auto* searchLayout = new QVBoxLayout(_searchRow);
        searchLayout->setContentsMargins(15, 15, 15, 15);
        _search = new PixelSearchField(t.searchHint(), [this](const QString& text) { _onQueryChanged(text); }, true);
        // The query outlives a rebuild and goes back into the new field. _list is still null here,
        // so a callback from the field finds _showRows returning at once.
        _search->setText(_query);
        searchLayout->addWidget(centredColumn(_search, PageFrame::kBodyMaxWidth));
        column->addWidget(_searchRow);
        _list = new QScrollArea;
        _list->setFrameShape(QFrame::NoFrame);
        _list->setWidgetResizable(true);
        _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _list->viewport()->setAutoFillBackground(false);
        _list->viewport()->installEventFilter(this);
        connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            const int before = _lastScroll;
            _lastScroll = value;
            // Counts just while the user drags the bar. The wheel has its own way in eventFilter,
            // and moves made by _showRows must not open or fold the search.
            if (_list && _list->verticalScrollBar()->isSliderDown()) _onScroll(value < before ? -1 : 1);
        });
        column->addWidget(_list, 1);
        _showRows();
        return holder;
    }
    // Reached while at least one of the two values is still missing and neither has failed.
    _body = Body::spinner;
    auto* spinner = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinner);
    spinnerLayout->addWidget(new CircularProgress(36, 4, AppColors::color(kMessage)), 0, Qt::AlignHCenter);
    return verticalScroll(maskIntro(spinner));
}

void MaskSelectScreen::_showRows() {
    if (!_list || !_masks.hasValue()) return;
    const int scroll = _list->verticalScrollBar()->value();
    auto* content = _buildRows(*_masks.valueOrNull());
    // Setting a new widget destroys the old content with its rows and can move the scroll bar, so
    // the place read before is put back below. A shorter list stops at its own end.
    _list->setWidget(content);
    _lastScroll = scroll;
    _list->verticalScrollBar()->setValue(scroll);
    if (_done) _done->setBusy(_busy);
}

QWidget* MaskSelectScreen::_buildRows(const std::vector<TrafficMask>& masks) {
    const auto& t = AppLocalizations::of();
    const std::string language = context().container().read(localeProvider);
    std::vector<TrafficMask> entries;
    // A mask without a server name is the automatic one. If the list brings none, an empty mask is
    // put first, so the user has a way back to automatic.
    const bool hasAuto = std::any_of(masks.begin(), masks.end(), [](const TrafficMask& mask) { return !mask.sni(); });
    if (!hasAuto) entries.emplace_back();
    entries.insert(entries.end(), masks.begin(), masks.end());

    // Spaces around the text and its case do not matter: \" Shop \" finds a title with \"shop\" in
    // it, and spaces alone are no search.
    const QString query = _query.trimmed().toLower();
    const bool searching = !query.isEmpty();
    if (searching) {
        std::vector<TrafficMask> found;
        for (const TrafficMask& mask : entries) {
            // The automatic entry has no server name to search by and is left out of the results.
            if (!mask.sni()) continue;
            if (fromStd(mask.titleFor(language)).toLower().contains(query) || fromStd(*mask.sni()).toLower().contains(query))
                found.push_back(mask);
        }
        entries = std::move(found);
    }
    std::optional<std::int64_t> marked;
    // A chosen key is marked only if its row is among the entries. When key 7 has gone from the
    // list, the automatic row gets the mark instead; during a search that leaves it out, no row
    // has one.
    if (_selectedKey && std::any_of(entries.begin(), entries.end(),
                                    [this](const TrafficMask& mask) { return mask.key() == _selectedKey; }))
        marked = _selectedKey;

    auto* content = new QWidget;
    auto* column = columnOn(content);
    if (!searching) {
        column->addWidget(maskIntro(nullptr));
        const auto saved = _saved();
        // A saved server name that belongs to no listed mask gets a marked row of its own, with no
        // tap action since it is already the choice. It disappears once the user picks another
        // row.
        if (_custom && saved && saved->sni()) {
            column->addWidget(new MaskRow(fromStd(TrafficMask::titleFromSni(*saved->sni())), fromStd(*saved->sni()), true, {}));
        }
    }
    if (searching && entries.empty()) {
        column->addWidget(listMessage(t.maskNotFound(), t.languageNotFoundHint()));
    }
    for (const TrafficMask& mask : entries) {
        if (!mask.sni()) {
            column->addWidget(new MaskRow(t.maskAuto(), t.maskAutoHint(), !_custom && !marked,
                                          [this] { _select(std::nullopt); }));
        } else {
            // Copied for the tap, which comes long after entries has gone out of scope.
            const std::optional<std::int64_t> key = mask.key();
            // The test of marked itself keeps an entry without a key from matching an empty mark.
            column->addWidget(new MaskRow(fromStd(mask.titleFor(language)), fromStd(*mask.sni()),
                                          !_custom && marked && marked == key, [this, key] { _select(key); }));
        }
    }
    // Takes up the space left over, so a short list stays at the top.
    column->addStretch(1);
    return content;
}

QCoro::Task<void> MaskSelectScreen::_confirm() {
    if (_busy) co_return;
    // The screen can be closed while a question or the request is pending. After such a wait self
    // is tested before a member is used; screen is a local copy and stays usable.
    QPointer<MaskSelectScreen> self(this);
    const ScreenContext screen = context();
    if (!_selectionChanged()) {
        // Closes without a result, so the caller gets no MaskSelectResult when nothing was
        // changed.
        screen.navigator().pop();
        co_return;
    }
    bool asked = false;
    if (_connectedOnThisKey()) {
        const QString message = AppLocalizations::of().maskReconnectRequired();
        auto question = showReconnectForLocationDialog(this, message);
        const std::optional<bool> answer = co_await std::move(question);
        if (!self) co_return;
        // Closing the question without an answer counts as a no: the rows go back to the saved
        // choice, nothing is sent and the screen stays open.
        if (answer != true) {
                    _revertSelection();
            _showRows();
            co_return;
        }
        // Goes into the result, so the caller can tell that the user has already agreed to
        // reconnect.
        asked = true;
    }
    _busy = true;
    if (_done) _done->setBusy(true);
    // Token and key are copied before the wait, as the members are gone if the screen is closed,
    // and a tap during the request must not change what was sent.
    const std::string token = _subscriptionToken;
    const std::optional<std::int64_t> key = _selectedKey;
    ProviderContainer& container = screen.container();
    // The shared pointer keeps the repository alive until the answer is there.
    const std::shared_ptr<TrafficMaskRepository> repository = container.read(trafficMaskRepositoryProvider);
    auto request = repository->selectMask(key, token);
    const MaskSelectionResult result = co_await std::move(request);
    // The backend has the new choice now: the client follows it even when
    // the screen was left meanwhile; only what the screen shows is skipped.
    if (result.first) container.notifier(userTrafficMaskProvider(token)).apply(*result.first);
    if (!self) co_return;
    _busy = false;
    if (_done) _done->setBusy(false);
    if (result.first) {
        screen.navigator().pop(MaskSelectResult{asked, *result.first});
        co_return;
    }
    const auto& t = AppLocalizations::of();
    if (isFailure<MaskNotAllowedFailure>(result.second)) {
        // The refused mask must not stay chosen, so the choice falls back to automatic. _changed
        // stays set: with another mask saved, the next Done sends the automatic one.
        _selectedKey = std::nullopt;
        _showRows();
        // The list held a mask that is no longer allowed, so it is marked as out of date; the
        // watcher brings the new one in through _refresh.
        container.invalidate(trafficMasksProvider);
        const QString message = t.maskNoLongerAvailable();
        auto dialog = showAppErrorDialog(this, message);
        co_await std::move(dialog);
        co_return;
    }
    // Other failures leave the choice as it is, so the user can press Done again.
    const QString message = t.somethingWentWrong();
    auto dialog = showAppErrorDialog(this, message);
    co_await std::move(dialog);
}

}  // namespace tovra
