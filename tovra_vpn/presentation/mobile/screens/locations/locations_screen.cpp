/*
 * Builds the page with the server list and keeps it in step with the keys, the connection and the
 * measured delays. A change of key or connection refreshes the card and the whole model, while a
 * change of delays touches only the card and the delays. Taps come from the list view, are told
 * apart by the row's kind, and either fold a group or ask the connection to change its server.
 * Typing, the chevron's turn and the loading bars run on timers, and each has its own guard
 * against a late or doubled step.
 */
#include "tovra_vpn/presentation/mobile/screens/locations/locations_screen.h"

#include "async/next_turn.h"
#include "async/start_detached.h"
#include "entities/shared_list.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/heap_trim.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/clear_layout.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_list_model.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_list_view.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_row_delegate.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_row_paint.h"
#include "tovra_vpn/presentation/mobile/screens/locations/selected_location_card.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tovra {

namespace {

using location_row_paint::colour;
constexpr QRgb kIconFace = 0xFF008584;

// The 81 px navy bar of the page's title.
class NavyBar : public QWidget {
public:
    NavyBar() {
        setObjectName("LocationsHeader");
        setFixedHeight(81);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour(AppColors::windowNavy)); }
};

// The page's icon on its 32 px teal square.
class IconSquare : public QWidget {
public:
    IconSquare() : _icon(PixelImage::load(QStringLiteral("assets/location.png"))) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), colour(kIconFace));
        if (!_icon.isNull()) PixelImage::draw(painter, QRectF(rect()).adjusted(2, 2, -2, -2), _icon);
    }

private:
    QImage _icon;
};

// The white pixel cross of the close button.
class CrossIcon : public QWidget {
public:
    CrossIcon() { setFixedSize(14, 12); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Two diagonals of six 2 px squares: one runs from x = 1 to 11 going down, the other from
        // 11 to 1. The last squares sit at y = 10, which fills the 12 px height.
        for (int i = 0; i < 6; ++i) {
            painter.fillRect(QRect(1 + i * 2, i * 2, 2, 2), Qt::white);
            painter.fillRect(QRect(11 - i * 2, i * 2, 2, 2), Qt::white);
        }
    }
};

}  // namespace

LocationsScreen::LocationsScreen(const ScreenContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName("LocationsScreen");
    auto* column = columnOn(this, {}, 0);

    auto* header = new NavyBar;
    auto* headerRow = new QHBoxLayout(header);
    // Spacing rather than a side margin: layouts do not mirror their margins.
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    headerRow->addSpacing(15);
    headerRow->addWidget(new IconSquare);
    headerRow->addSpacing(10);
    auto* title = new PaintedText("location.exe", {AppFonts::windowTitle(20), Qt::white});
    headerRow->addWidget(title, 1);
    headerRow->addSpacing(10);
    headerRow->addWidget(new HeaderIconButton(new CrossIcon, [this] {
        if (_context.navigator().canPop()) _context.navigator().pop();
    }, true));
    column->addWidget(header);

    auto* searchRow = new QWidget;
    auto* searchLayout = columnOn(searchRow, {15, 15, 15, 15}, 0);
    _search = new PixelSearchField(AppLocalizations::of().searchHint(), [this](const QString& text) { _typed(text); },
                                   false);
    searchLayout->addWidget(_search);
    column->addWidget(searchRow);

    _cardHolder = new QWidget;
    _cardColumn = columnOn(_cardHolder, {}, 0);
    column->addWidget(_cardHolder);

    _model = new LocationListModel(this);
    _turn = new QVariantAnimation(this);
    _turn->setDuration(150);
    _delegate = new LocationRowDelegate(
        [this](int group, bool expanded) {
            // An open group's chevron rests at -90 degrees and a folded one's at 90. Only the
            // group being turned takes the animation's value, and only while it runs, so stopping
            // the animation puts the chevron at rest at the next paint.
            const qreal resting = expanded ? -90 : 90;
            if (group != _turningGroup || _turn->state() != QAbstractAnimation::Running) return resting;
            return _turn->currentValue().toReal();
        },
        this);
    _delegate->loadingPainted = [this] { _tickLoading(); };
    _list = new LocationListView([this](const QModelIndex& index) { _tap(index); });
    _list->setModel(_model);
    _list->setItemDelegate(_delegate);
    // Each step of the turn repaints a single header. Its row is looked up again every time,
    // because folding or a new list can move it while the turn runs.
    connect(_turn, &QVariantAnimation::valueChanged, this, [this] {
        if (_turningGroup < 0) return;
        for (int row = 0; row < _model->rowCount(); ++row) {
            const auto& entry = _model->entry(row);
            if (entry.kind == LocationListModel::header && entry.group == _turningGroup) {
                _list->update(_model->index(row));
                break;
            }
        }
    });
    column->addWidget(_list, 1);

    // The watches start only after the model, the list and the card's column exist, because their
    // callbacks write to all of these. The first fill is the explicit refresh below.
    auto& container = _context.container();
    _keysWatch = container.listen(vpnKeysProvider, [this](const VpnKeysState*, const VpnKeysState&) { _refresh(); });
    _pingsWatch = container.listen(serverPingsProvider,
                                   [this](const ServerPingsState*, const ServerPingsState&) { _refreshPings(); });
    _connectionWatch = container.listen(connectionProvider,
                                        [this](const VpnConnectionState*, const VpnConnectionState&) { _refresh(); });
    _refresh();
    // A moment after the page's first paint, in a turn of its own: the first
    // rows shown, often a long group's, are laid out and drawn in one.
    _context.clock().schedule(std::chrono::milliseconds(50), this, [] { location_row_paint::loadFonts(); });
}

LocationsScreen::~LocationsScreen() {
    // The list of a large key opens with megabytes of short-lived rows,
    // tags and matches: once the page and its model are gone, what the C
    // library keeps of them goes back, on the pool.
    if (_model->servers().size() < shared_lists::kLongList) return;
    // The model is a child of the page and is still alive while this body runs; it is deleted
    // afterwards. The release therefore waits for the next turn, and neither callback captures the
    // page.
    onNextTurn(nullptr, [] { QThreadPool::globalInstance()->start([] { heap_trim::releaseFreedMemory(); }); });
}

// The counter goes up even when the query is unchanged, so a search still waiting from earlier
// typing cannot replace the query set here.
void LocationsScreen::setQuery(const QString& query) {
    ++_typing;
    if (query == _query) return;
    _query = query;
    // Searching shows every group open, so a chevron still in mid-turn is stopped and takes its
    // resting angle.
    _turn->stop();
    _model->setQuery(query);
}

void LocationsScreen::_typed(const QString& text) {
    // Filtering waits for a pause in typing, so a word typed at speed
    // filters once; meanwhile the pool makes what it compares.
    _model->prepareSearch();
    // Each change of the text outdates the timers before it. Typing "de" quickly starts one timer
    // for "d" and one for "de"; the first finds a newer count when it fires and does nothing.
    const quint64 typing = ++_typing;
    _context.clock().schedule(kSearchPause, this, [this, typing, text] {
        if (typing == _typing) setQuery(text);
    });
}

// Everything about the turn is read before the model changes, since expanded() must still tell the
// old state. A folded group gives opening = true and a turn from 90 to -90. The animation is
// already running when the model folds or opens the group, so the chevron sets out from its old
// angle instead of jumping to the new one. A group with no header row gets no turn, but its key is
// still toggled in the model.
void LocationsScreen::_toggleGroup(const QString& key) {
    // While searching every group shows open whatever the set holds.
    if (_query.isEmpty()) {
        const int row = _model->headerRow(key);
        _turningGroup = row < 0 ? -1 : _model->entry(row).group;
        const bool opening = row >= 0 && !_model->expanded(_turningGroup);
        // The chevron turns from its old way to its new one.
        _turn->stop();
        _turn->setStartValue(opening ? 90.0 : -90.0);
        _turn->setEndValue(opening ? -90.0 : 90.0);
        if (_turningGroup >= 0) _turn->start();
    }
    _model->toggleGroup(key);
}

// The footer matches neither branch, so it has no action even if it is tapped.
void LocationsScreen::_tap(const QModelIndex& index) {
    const LocationListModel::Entry& entry = _model->entry(index.row());
    if (entry.kind == LocationListModel::header) {
        _toggleGroup(_model->group(entry.group).key);
    } else if (entry.kind == LocationListModel::server) {
        // The server as shown, with its measured delay.
        startDetached(_onLocationTap(_pings.appliedTo(_model->servers()[std::size_t(entry.server)])),
                      "LocationsScreen tap");
    }
}

// Each waiting server that is painted calls this, so the flag folds many calls into one timer. The
// timer moves the step through 0 to 4 and back to 0, then repaints the waiting rows, and that
// painting calls here again. The chain ends by itself once no row without a delay is drawn, and
// starts again when one scrolls into view.
void LocationsScreen::_tickLoading() {
    if (_loadingTick) return;
    _loadingTick = true;
    _context.clock().schedule(std::chrono::milliseconds(150), this, [this] {
        // Cleared before the rows are repainted, so that their painting can ask for the next step.
        _loadingTick = false;
        _delegate->loadingStep = (_delegate->loadingStep + 1) % 5;
        // Only the bars of the rows on screen that wait for their delay.
        const QRect shown = _list->viewport()->rect();
        // Walks down from the row at the top left corner until a row starts below the viewport or
        // the index is no longer valid. The cost follows the rows in view and not the length of
        // the list.
        for (QModelIndex index = _list->indexAt(shown.topLeft()); index.isValid();
             index = _model->index(index.row() + 1)) {
            const QRect at = _list->visualRect(index);
            if (at.top() > shown.bottom()) break;
            const auto& entry = _model->entry(index.row());
            if (entry.kind == LocationListModel::server &&
                !_model->delay(_model->servers()[std::size_t(entry.server)]))
                _list->update(index);
        }
    });
}

// The order matters: the key decides which delays are read, and the key and its delays decide the
// card. Without a key the delays and the server list are both empty. The model gets the servers
// before the delays, as it keeps the delays by each server's place in its list. With force the
// card is rebuilt even when it would look the same.
void LocationsScreen::_refresh(bool force) {
    auto& container = _context.container();
    const VpnConnectionState connection = container.read(connectionProvider);
    const VpnKeysState keys = container.read(vpnKeysProvider);
    _key = LocationList::screenKey(keys, connection);
    // The delays stay apart from the key: a round copies no server.
    _pings = _key ? container.read(serverPingsProvider).of(_key->id()) : ServerPings();
    const LocationList::Card card = LocationList::card(connection, _key, _pings);
    _showCard(card, force);
    _model->setServers(_key ? _key->vlessStatics() : VlessStaticList());
    _model->setPings(_pings);
    // In automatic mode no tag is set, so no row shows its radio button as selected, although the
    // card may show a server.
    _model->setSelectedTag(!card.automatic && card.selected ? std::optional<std::string>(card.selected->tag())
                                                            : std::nullopt);
}

void LocationsScreen::_refreshPings() {
    // The key stays as it is; the rows whose delay changed are redrawn, and
    // the card follows the best server in automatic mode.
    if (!_key) return;
    auto& container = _context.container();
    _pings = container.read(serverPingsProvider).of(_key->id());
    _showCard(LocationList::card(container.read(connectionProvider), _key, _pings), false);
    _model->setPings(_pings);
}

// The look that was last built is kept, and a call with an equal look returns early, so a delay
// round does not rebuild widgets. The look's last field tells a card with a server from an empty
// column.
void LocationsScreen::_showCard(const LocationList::Card& card, bool force) {
    // The card shows the server's title, group and flag: a new delay
    // leaves it as it is.
    CardLook look{card.automatic, std::nullopt, std::nullopt, card.shown.has_value()};
    if (card.shown) {
        look.title = card.shown->title();
        look.group = card.shown->group();
    }
    if (!force && _cardLook && *_cardLook == look) return;
    _cardLook = look;
    // Forgotten before the column is cleared, so that card(), cardTitle() and enableAutoButton()
    // report nothing when no new card follows.
    _card = nullptr;
    clearLayout(_cardColumn);
    if (!card.shown) return;
    const auto& t = AppLocalizations::of();
    auto* shown = new SelectedLocationCard(*card.shown);
    if (!card.automatic) {
        auto* button = new PixelActionButton(t.enableAuto(), [this] { _enableAuto(); });
        button->setObjectName("EnableAutoButton");
        button->setButtonHeight(40);
        button->setFontSize(14);
        button->setHorizontalPadding(8);
        shown->addButton(button);
    }
    _cardColumn->addWidget(shown);
    _card = shown;
}

// The server is taken by value because it has to live in the coroutine while it waits. The page
// may be closed during either wait, so self is checked after each one before going on. The
// container is fetched before the first wait, and nothing after it reads the page's members.
QCoro::Task<void> LocationsScreen::_onLocationTap(VlessStatic server) {
    QPointer<LocationsScreen> self(this);
    ProviderContainer& container = _context.container();
    const LocationChange change = co_await container.notifier(connectionProvider).changeLocation(server);
    if (change == LocationChange::superseded || !self) co_return;
    if (change == LocationChange::needsReconnect) {
        const std::optional<bool> answer = co_await showReconnectForLocationDialog(self);
        // No answer at all counts the same as a refusal: only an explicit true goes on to
        // reconnect.
        if (answer != true || !self) co_return;
        co_await container.notifier(connectionProvider).reconnectForLocation(server);
        co_return;
    }
    // Applied, the pin is stored by the change itself; refused, the
    // connection's error says so and nothing is pinned.
}

void LocationsScreen::_enableAuto() {
    // The reset clears the stored pin itself.
    startDetached(_context.container().notifier(connectionProvider).resetLocationToAuto(), "LocationsScreen auto");
}

// Lists the rows as they are laid out now, so servers of folded groups are missing. The footer is
// skipped and the servers of the automatic group come without a key or label, as their group is
// -1. Each server carries its measured delay, as it does when tapped.
std::vector<LocationList::Row> LocationsScreen::shownRows() const {
    std::vector<LocationList::Row> out;
    for (int row = 0; row < _model->rowCount(); ++row) {
        const LocationListModel::Entry& entry = _model->entry(row);
        if (entry.kind == LocationListModel::footer) continue;
        LocationList::Row shown{entry.kind == LocationListModel::header ? LocationList::Row::header
                                                                         : LocationList::Row::server,
                                {}, std::nullopt, false, std::nullopt};
        if (entry.group >= 0) {
            shown.groupKey = _model->group(entry.group).key;
            shown.label = _model->group(entry.group).label;
        }
        if (entry.kind == LocationListModel::header) shown.expanded = _model->expanded(entry.group);
        else shown.location = _pings.appliedTo(_model->servers()[std::size_t(entry.server)]);
        out.push_back(std::move(shown));
    }
    return out;
}

// Compares the text the model gives for display, and the first match wins when two servers share a
// title. A server in a folded group has no row and gives an invalid index.
QModelIndex LocationsScreen::serverRow(const QString& title) const {
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row);
        if (_model->entry(row).kind == LocationListModel::server && index.data(Qt::DisplayRole).toString() == title)
            return index;
    }
    return {};
}

QModelIndex LocationsScreen::groupHeader(const QString& groupKey) const {
    const int row = _model->headerRow(groupKey);
    return row < 0 ? QModelIndex() : _model->index(row);
}

QListView* LocationsScreen::list() const { return _list; }

QAbstractButton* LocationsScreen::enableAutoButton() const {
    // The button is added only to the card of manual mode, so in automatic mode, or without a
    // card, the result is null.
    return _card ? _card->findChild<QAbstractButton*>("EnableAutoButton") : nullptr;
}

QWidget* LocationsScreen::card() const { return _card; }

// The cast holds because _showCard is the one place that sets a card, and it makes a
// SelectedLocationCard.
QString LocationsScreen::cardTitle() const { return _card ? static_cast<SelectedLocationCard*>(_card.data())->title() : QString(); }

void LocationsScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), colour(AppColors::faceGrey));
}

// The card's look does not change with the language, so the refresh has to be forced for its texts
// to be made again. The rows look up their texts at each paint, and repainting the viewport is
// enough for them.
void LocationsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        _refresh(true);
        _list->viewport()->update();
    }
}

}  // namespace tovra
