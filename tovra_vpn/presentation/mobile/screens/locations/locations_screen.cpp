#include "tovra_vpn/presentation/mobile/screens/locations/locations_screen.h"

#include "async/start_detached.h"
#include "config/xray_acceptance.h"
#include "entities/shared_list.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/heap_trim.h"
#include "tovra_vpn/domain/entities/location_group.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/flag_circle.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/common/view_helpers/location_group_ui.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/app_svg.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/view_helpers/vless_static_ui.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/locations/location_list_model.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QAbstractItemDelegate>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QThreadPool>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <memory>

namespace tovra {

namespace LocationList {

namespace {
std::optional<std::string_view> markerOf(const VlessStatic& server) {
    return server.group() ? std::optional<std::string_view>(*server.group()) : std::nullopt;
}
}  // namespace

std::optional<VpnKey> screenKey(const VpnKeysState& keys, const VpnConnectionState& connection) {
    if (const auto& current = connection.currentKey()) {
        for (const VpnKey& key : keys.keys)
            if (key.id() == current->id()) return key;
        return current;
    }
    if (keys.keys.empty()) return std::nullopt;
    return keys.keys.front();
}

std::vector<VlessStatic> filter(const std::vector<VlessStatic>& servers, const QString& query) {
    if (query.isEmpty()) return servers;
    const QString needle = query.toLower();
    std::vector<VlessStatic> out;
    for (const auto& server : servers)
        if (QString::fromStdString(server.title()).toLower().contains(needle)) out.push_back(server);
    return out;
}

std::vector<Row> rows(const std::vector<VlessStatic>& servers, const QSet<QString>& expanded, bool searching) {
    std::vector<Row> out;
    struct Group {
        QString key;
        std::optional<QString> label;
        std::vector<VlessStatic> servers;
    };
    std::vector<Group> groups;
    for (const auto& server : servers) {
        if (LocationGroup::isAutoloca(markerOf(server))) {
            out.push_back({Row::server, {}, std::nullopt, false, server});
            continue;
        }
        const QString label = server.group() ? QString::fromStdString(*server.group()).trimmed() : QString();
        const QString key = label.isEmpty() ? kNoGroupKey : label;
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
        if (found == groups.end()) {
            groups.push_back({key, label.isEmpty() ? std::nullopt : std::optional<QString>(label), {}});
            found = groups.end() - 1;
        }
        found->servers.push_back(server);
    }
    for (const auto& group : groups) {
        const bool open = searching || expanded.contains(group.key);
        out.push_back({Row::header, group.key, group.label, open, std::nullopt});
        if (!open) continue;
        for (const auto& server : group.servers) out.push_back({Row::server, group.key, group.label, false, server});
    }
    return out;
}

Card card(const VpnConnectionState& connection, const std::optional<VpnKey>& key, const ServerPings& pings) {
    Card c;
    const std::optional<VlessStatic> pin = key ? xray_acceptance::steeredPin(*key) : std::nullopt;
    c.automatic = !pin;
    c.selected = connection.currentLocation() ? connection.currentLocation() : pin;
    if (c.automatic) {
        c.shown = connection.currentLocation();
        if (!c.shown && key) c.shown = xray_acceptance::bestUsableLocation(*key, pings);
    } else {
        c.shown = c.selected;
    }
    return c;
}

}  // namespace LocationList

namespace {

QColor colour(QRgb rgb) { return QColor::fromRgba(rgb); }
constexpr QRgb kPingText = 0xFF26156B;
constexpr QRgb kIconFace = 0xFF008584;

QString flagAssetOf(const VlessStatic& server) {
    return locationHasNoCountryFlag(server) ? QString::fromLatin1(VlessStaticUi::kCountryMapAsset)
                                            : QString::fromStdString(VlessStaticUi::flagAsset(server));
}

// The signal bars of each step, parsed once per list: every row on screen
// draws them at each paint and at each step of the loading bars.
class SignalBars {
public:
    static constexpr int kSteps = 5;
    void paint(QPainter& painter, const QRectF& rect, int step) const {
        const int at = std::clamp(step, 0, kSteps - 1);
        auto& svg = _steps[std::size_t(at)];
        if (!svg) svg = std::make_unique<QSvgRenderer>(AppSvg::signalLoading(at).toUtf8());
        svg->render(&painter, rect);
    }

private:
    mutable std::array<std::unique_ptr<QSvgRenderer>, kSteps> _steps;
};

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
        for (int i = 0; i < 6; ++i) {
            painter.fillRect(QRect(1 + i * 2, i * 2, 2, 2), Qt::white);
            painter.fillRect(QRect(11 - i * 2, i * 2, 2, 2), Qt::white);
        }
    }
};

constexpr int kServerRowHeight = 12 + 40 + 12;
constexpr int kHeaderRowHeight = 14 + 28 + 14;
constexpr int kDividerHeight = 4;
// The divider below the last row and the empty space after it.
constexpr int kFooterHeight = kDividerHeight + 12;

QFont pingFont() { return AppFonts::font(AppFonts::robotoMono, 14, QFont::Medium); }

// A full-width line: white at 40 % over the bevel shadow.
void paintDivider(QPainter& painter, int top, int width) {
    painter.fillRect(QRect(0, top, width, 2), QColor(255, 255, 255, 102));
    painter.fillRect(QRect(0, top + 2, width, 2), colour(AppColors::bevelShadow));
}

// Width of the delay at the row's end: the bars alone until measured, the
// crossed-out bars when unreachable, else the bars and the number.
int pingWidth(std::optional<std::int64_t> ping) {
    if (ping && *ping >= 99999) return 22;
    const int number =
        ping ? static_cast<int>(QFontMetricsF(pingFont()).horizontalAdvance(QString::number(*ping))) + 2 : 0;
    return 16 + (number ? 6 + number : 0);
}

// The delay in its own 22 px high box (`box` at the painter's origin).
void paintPing(QPainter& painter, const QRect& box, std::optional<std::int64_t> ping, int loadingStep,
               Qt::LayoutDirection dir, const SignalBars& bars) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(box), dir); };
    if (!ping) {
        bars.paint(painter, place(QRectF(0, 3, 16, 16)), loadingStep);
    } else if (*ping >= 99999) {
        bars.paint(painter, QRectF(3, 3, 16, 16), 0);
        painter.setPen(QPen(colour(AppColors::signalUnlit), 2));
        painter.drawLine(QPointF(2, 2), QPointF(20, 20));
    } else {
        bars.paint(painter, place(QRectF(0, 3, 16, 16)), 4);
        painter.setLayoutDirection(Qt::LeftToRight);
        paintElidedLine(painter, place(QRectF(22, 0, box.width() - 22, 22)), QString::number(*ping), pingFont(),
                        colour(kPingText), Qt::AlignLeft | Qt::AlignVCenter);
    }
}

}  // namespace

// Draws the rows of the list: a server (radio, flag, title and delay), a
// group's header (icon, name and the chevron that turns with the fold,
// with a divider above when it is not the first row) and the closing
// divider.
class LocationRowDelegate : public QAbstractItemDelegate {
public:
    // `angleOf` gives the chevron's turn of a group's header.
    LocationRowDelegate(std::function<qreal(int group, bool expanded)> angleOf, QObject* parent)
        : QAbstractItemDelegate(parent), _angleOf(std::move(angleOf)),
          _radioOn(PixelImage::load(QStringLiteral("assets/radioButtonActive.png"))),
          _radioOff(PixelImage::load(QStringLiteral("assets/radioButton.png"))) {}

    // The step of the bars of servers still being measured; `painted` runs
    // when such a row was drawn, so the bars move on only while one shows.
    int loadingStep = 0;
    std::function<void()> loadingPainted;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const auto* model = static_cast<const LocationListModel*>(index.model());
        switch (model->entry(index.row()).kind) {
        case LocationListModel::header: return {0, kHeaderRowHeight + (index.row() > 0 ? kDividerHeight : 0)};
        case LocationListModel::server: return {0, kServerRowHeight};
        case LocationListModel::footer: return {0, kFooterHeight};
        }
        return {};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* model = static_cast<const LocationListModel*>(index.model());
        const LocationListModel::Entry& entry = model->entry(index.row());
        painter->save();
        painter->setClipRect(option.rect);
        painter->translate(option.rect.topLeft());
        painter->setLayoutDirection(option.direction);
        const int width = option.rect.width();
        switch (entry.kind) {
        case LocationListModel::footer: paintDivider(*painter, 0, width); break;
        case LocationListModel::server:
            paintServer(*painter, QRect(0, 0, width, kServerRowHeight), *model,
                        model->servers()[std::size_t(entry.server)], option.direction);
            break;
        case LocationListModel::header: {
            int top = 0;
            if (index.row() > 0) {
                paintDivider(*painter, 0, width);
                top = kDividerHeight;
            }
            painter->translate(0, top);
            paintHeader(*painter, QRect(0, 0, width, kHeaderRowHeight), *model, entry.group, option.direction);
            break;
        }
        }
        painter->restore();
    }

private:
    void paintServer(QPainter& painter, const QRect& rect, const LocationListModel& model, const VlessStatic& server,
                     Qt::LayoutDirection dir) const {
        auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect), dir); };
        const std::optional<std::int64_t> ping = model.delay(server);
        const int pw = pingWidth(ping);
        const qreal cy = rect.height() / 2.0;
        const QImage& radio = model.selected(server) ? _radioOn : _radioOff;
        if (!radio.isNull()) PixelImage::draw(painter, place(QRectF(15, cy - 11, 22, 22)), radio);
        paintFlagCircle(painter, place(QRectF(15 + 22 + 12, cy - 20, 40, 40)), flagAssetOf(server));
        const qreal x = 15 + 22 + 12 + 40 + 10;
        const qreal end = rect.width() - 15 - pw - 8;
        paintElidedLine(painter, place(QRectF(x, 0, std::max<qreal>(0, end - x), rect.height())),
                        locationDisplayTitle(AppLocalizations::of(), server), AppFonts::font(AppFonts::tovra, 18),
                        colour(AppColors::inkDark));
        const QRect box = RtlMirror::place(QRect(rect.width() - 15 - pw, (rect.height() - 22) / 2, pw, 22), rect, dir);
        painter.save();
        painter.translate(box.topLeft());
        painter.setClipRect(QRect(0, 0, pw, 22));
        paintPing(painter, QRect(0, 0, pw, 22), ping, loadingStep, dir, _bars);
        painter.restore();
        if (!ping && loadingPainted) loadingPainted();
    }

    void paintHeader(QPainter& painter, const QRect& rect, const LocationListModel& model, int group,
                     Qt::LayoutDirection dir) const {
        const LocationListModel::Group& g = model.group(group);
        const std::optional<std::string> marker =
            g.label ? std::optional<std::string>(g.label->toStdString()) : std::nullopt;
        const std::optional<std::string_view> markerView =
            marker ? std::optional<std::string_view>(*marker) : std::nullopt;
        auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect), dir); };
        const qreal cy = rect.height() / 2.0;
        const QImage icon = iconOf(locationGroupIcon(markerView));
        if (!icon.isNull()) PixelImage::draw(painter, place(QRectF(15, cy - 14, 28, 28)), icon);
        const qreal x = 15 + 28 + 10;
        const qreal end = rect.width() - 15 - 17 - 12;
        paintElidedLine(painter, place(QRectF(x, 0, std::max<qreal>(0, end - x), rect.height())),
                        locationGroupName(AppLocalizations::of(), markerView),
                        AppFonts::font(AppFonts::tovra, 16, QFont::Normal, 0.5), colour(AppColors::inkDark));
        const QRectF chevron = place(QRectF(rect.width() - 15 - 17, cy - 8.5, 17, 17));
        painter.save();
        painter.translate(chevron.center());
        painter.rotate(_angleOf(group, model.expanded(group)));
        PixelChevron::paintShape(painter, QRectF(-5, -8.5, 10, 17), Qt::black);
        painter.restore();
    }

    QImage iconOf(const std::optional<std::string>& asset) const {
        if (!asset) return {};
        const QString path = QString::fromStdString(*asset);
        auto found = _icons.constFind(path);
        if (found == _icons.constEnd()) found = _icons.insert(path, PixelImage::load(path));
        return *found;
    }

    std::function<qreal(int, bool)> _angleOf;
    SignalBars _bars;
    QImage _radioOn;
    QImage _radioOff;
    mutable QHash<QString, QImage> _icons;
};

namespace {

// The rows' view: a press and release on the same row taps it, as a button
// does, and so do Space and Enter on the current row; nothing is selected.
class LocationListView : public QListView {
public:
    explicit LocationListView(std::function<void(const QModelIndex&)> onTap) : _onTap(std::move(onTap)) {
        setObjectName("LocationList");
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        verticalScrollBar()->setSingleStep(20);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        viewport()->setMouseTracking(true);
    }

protected:
    // A row's height follows from its kind alone, never from its data: a
    // change of delays repaints its rows without laying out the whole list
    // again, as the list view does for any change.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        _pressed = tappable(indexAt(event->position().toPoint()));
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
    void mouseMoveEvent(QMouseEvent* event) override {
        const bool over = tappable(indexAt(event->position().toPoint())).isValid();
        viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const QPersistentModelIndex pressed = _pressed;
        _pressed = QPersistentModelIndex();
        if (pressed.isValid() && tappable(indexAt(event->position().toPoint())) == pressed) _onTap(pressed);
    }
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Enter:
        case Qt::Key_Return:
            if (const QModelIndex current = tappable(currentIndex()); current.isValid()) {
                _onTap(current);
                return;
            }
            break;
        default: break;
        }
        QListView::keyPressEvent(event);
    }

private:
    static QModelIndex tappable(const QModelIndex& index) {
        return index.isValid() && (index.flags() & Qt::ItemIsEnabled) ? index : QModelIndex();
    }
    std::function<void(const QModelIndex&)> _onTap;
    QPersistentModelIndex _pressed;
};

// The card of the server in use.
class SelectedCard : public QWidget {
public:
    SelectedCard(const VlessStatic& server) : _flag(flagAssetOf(server)) {
        setObjectName("SelectedLocationCard");
        const auto& t = AppLocalizations::of();
        _label = locationBlockLabel(t, server);
        _title = locationDisplayTitle(t, server);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        // Spacers rather than side margins: layouts do not mirror their margins.
        row->setContentsMargins(0, 12, 0, 12 + 4);
        row->setSpacing(0);
        row->addSpacing(15 + 40 + 10);
        row->addStretch(1);
        row->addSpacing(15);
        setMinimumHeight(12 + 40 + 12 + 4);
    }
    const QString& title() const { return _title; }
    // At the end, 15 px from the edge.
    void addButton(QWidget* button) {
        auto* row = static_cast<QHBoxLayout*>(layout());
        row->insertWidget(row->count() - 1, button, 0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const Qt::LayoutDirection dir = layoutDirection();
        auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect()), dir); };
        painter.fillRect(QRect(0, 0, width(), height() - 4), colour(AppColors::faceGrey));
        painter.fillRect(QRect(0, height() - 4, width(), 2), QColor(255, 255, 255, 102));
        painter.fillRect(QRect(0, height() - 2, width(), 2), colour(AppColors::bevelShadow));
        const qreal cy = (height() - 4) / 2.0;
        paintFlagCircle(painter, place(QRectF(15, cy - 20, 40, 40)), _flag);
        const qreal x = 15 + 40 + 10;
        qreal end = width() - 15;
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                end = std::min<qreal>(
                    end, (dir == Qt::RightToLeft ? width() - child->geometry().right() - 1 : child->x()) - 12);
        const QRectF column(x, 0, std::max<qreal>(0, end - x), height() - 4);
        if (_label) {
            paintElidedLine(painter, place(QRectF(column.left(), cy - 21, column.width(), 16)), *_label,
                     AppFonts::font(AppFonts::tovra, 11), colour(AppColors::bevelShadow));
            paintElidedLine(painter, place(QRectF(column.left(), cy - 5, column.width(), 24)), _title,
                     AppFonts::font(AppFonts::tovra, 18), colour(AppColors::inkDark));
        } else {
            paintElidedLine(painter, place(QRectF(column.left(), cy - 12, column.width(), 24)), _title,
                     AppFonts::font(AppFonts::tovra, 18), colour(AppColors::inkDark));
        }
    }

private:
    QString _flag;
    std::optional<QString> _label;
    QString _title;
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
            const qreal resting = expanded ? -90 : 90;
            if (group != _turningGroup || _turn->state() != QAbstractAnimation::Running) return resting;
            return _turn->currentValue().toReal();
        },
        this);
    _delegate->loadingPainted = [this] { _tickLoading(); };
    _list = new LocationListView([this](const QModelIndex& index) { _tap(index); });
    _list->setModel(_model);
    _list->setItemDelegate(_delegate);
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

    auto& container = _context.container();
    _keysWatch = container.listen(vpnKeysProvider, [this](const VpnKeysState*, const VpnKeysState&) { _refresh(); });
    _pingsWatch = container.listen(serverPingsProvider,
                                   [this](const ServerPingsState*, const ServerPingsState&) { _refreshPings(); });
    _connectionWatch = container.listen(connectionProvider,
                                        [this](const VpnConnectionState*, const VpnConnectionState&) { _refresh(); });
    _refresh();
}

LocationsScreen::~LocationsScreen() {
    // The list of a large key opens with megabytes of short-lived rows,
    // tags and matches: once the page and its model are gone, what the C
    // library keeps of them goes back, on the pool.
    if (_model->servers().size() < shared_lists::kLongList) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] { QThreadPool::globalInstance()->start([] { heap_trim::releaseFreedMemory(); }); }, Qt::QueuedConnection);
}

void LocationsScreen::setQuery(const QString& query) {
    ++_typing;
    if (query == _query) return;
    _query = query;
    _turn->stop();
    _model->setQuery(query);
}

void LocationsScreen::_typed(const QString& text) {
    // Filtering waits for a pause in typing, so a word typed at speed
    // filters once.
    const quint64 typing = ++_typing;
    _context.clock().schedule(kSearchPause, this, [this, typing, text] {
        if (typing == _typing) setQuery(text);
    });
}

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

void LocationsScreen::_tickLoading() {
    if (_loadingTick) return;
    _loadingTick = true;
    _context.clock().schedule(std::chrono::milliseconds(150), this, [this] {
        _loadingTick = false;
        _delegate->loadingStep = (_delegate->loadingStep + 1) % 5;
        // Only the bars of the rows on screen that wait for their delay.
        const QRect shown = _list->viewport()->rect();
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
    _card = nullptr;
    while (QLayoutItem* item = _cardColumn->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (!card.shown) return;
    const auto& t = AppLocalizations::of();
    auto* shown = new SelectedCard(*card.shown);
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

QCoro::Task<void> LocationsScreen::_onLocationTap(VlessStatic server) {
    QPointer<LocationsScreen> self(this);
    ProviderContainer& container = _context.container();
    const LocationChange change = co_await container.notifier(connectionProvider).changeLocation(server);
    if (change == LocationChange::superseded || !self) co_return;
    if (change == LocationChange::needsReconnect) {
        const std::optional<bool> answer = co_await showReconnectForLocationDialog(self);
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
    return _card ? _card->findChild<QAbstractButton*>("EnableAutoButton") : nullptr;
}

QWidget* LocationsScreen::card() const { return _card; }

QString LocationsScreen::cardTitle() const { return _card ? static_cast<SelectedCard*>(_card.data())->title() : QString(); }

void LocationsScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), colour(AppColors::faceGrey));
}

void LocationsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        _refresh(true);
        _list->viewport()->update();
    }
}

}  // namespace tovra
