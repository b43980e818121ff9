#include "tovra_vpn/presentation/mobile/screens/locations/locations_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/domain/entities/location_group.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/flag_circle.h"
#include "tovra_vpn/presentation/common/header_icon_button.h"
#include "tovra_vpn/presentation/common/location_group_ui.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/app_svg.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/ui_clock.h"
#include "tovra_vpn/presentation/common/vless_static_ui.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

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

Card card(const VpnConnectionState& connection, const std::optional<VpnKey>& key) {
    Card c;
    const std::optional<VlessStatic> pin = key ? key->currentVlessStatic() : std::nullopt;
    c.automatic = !pin;
    c.selected = connection.currentLocation() ? connection.currentLocation() : pin;
    if (c.automatic) {
        c.shown = connection.currentLocation();
        if (!c.shown && key) c.shown = key->bestLocation();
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



void paintSignal(QPainter& painter, const QRectF& rect, int step) {
    QSvgRenderer svg(AppSvg::signalLoading(step).toUtf8());
    svg.render(&painter, rect);
}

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

// The server's measured delay: animated bars until measured, crossed-out
// bars when unreachable, else four bars and the number.
class PingIndicator : public QWidget {
public:
    PingIndicator(std::optional<std::int64_t> ping, UiClock& clock) : _ping(ping), _clock(&clock) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const QFont font = pingFont();
        const int number = ping && *ping < 99999
                               ? static_cast<int>(QFontMetricsF(font).horizontalAdvance(QString::number(*ping))) + 2
                               : 0;
        setFixedSize(ping && *ping >= 99999 ? 22 : 16 + (number ? 6 + number : 0), 22);
        if (!ping) tick();
    }
    static QFont pingFont() { return AppFonts::font(AppFonts::robotoMono, 14, QFont::Medium); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect()), rtl ? Qt::RightToLeft : Qt::LeftToRight); };
        if (!_ping) {
            paintSignal(painter, place(QRectF(0, 3, 16, 16)), _step);
        } else if (*_ping >= 99999) {
            QSvgRenderer svg(AppSvg::signalLoading(0).toUtf8());
            svg.render(&painter, QRectF(3, 3, 16, 16));
            painter.setPen(QPen(colour(AppColors::signalUnlit), 2));
            painter.drawLine(QPointF(2, 2), QPointF(20, 20));
        } else {
            paintSignal(painter, place(QRectF(0, 3, 16, 16)), 4);
            painter.setLayoutDirection(Qt::LeftToRight);
            paintElidedLine(painter, place(QRectF(22, 0, width() - 22, 22)), QString::number(*_ping), pingFont(),
                     colour(kPingText), Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

private:
    void tick() {
        _clock->schedule(std::chrono::milliseconds(150), this, [this] {
            _step = (_step + 1) % 5;
            update();
            tick();
        });
    }
    std::optional<std::int64_t> _ping;
    UiClock* _clock;
    int _step = 0;
};

// One server: radio, flag, title and delay.
class LocationRowButton : public QAbstractButton {
public:
    LocationRowButton(const VlessStatic& server, bool selected, UiClock& clock, std::function<void()> onTap)
        : _flag(flagAssetOf(server)), _selected(selected),
          _radio(PixelImage::load(selected ? "assets/radioButtonActive.png" : "assets/radioButton.png")) {
        setObjectName("LocationRow");
        setText(locationDisplayTitle(AppLocalizations::of(), server));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(12 + 40 + 12);
        _ping = new PingIndicator(server.ping(), clock);
        _ping->setParent(this);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }
    bool selected() const { return _selected; }
    QSize sizeHint() const override { return {393, height()}; }
    QSize minimumSizeHint() const override { return {160, height()}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        const QRect at(width() - 15 - _ping->width(), (height() - _ping->height()) / 2, _ping->width(), _ping->height());
        _ping->setGeometry(RtlMirror::place(at, rect(), layoutDirection()));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const Qt::LayoutDirection dir = layoutDirection();
        auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect()), dir); };
        const qreal cy = height() / 2.0;
        if (!_radio.isNull()) PixelImage::draw(painter, place(QRectF(15, cy - 11, 22, 22)), _radio);
        paintFlagCircle(painter, place(QRectF(15 + 22 + 12, cy - 20, 40, 40)), _flag);
        const qreal x = 15 + 22 + 12 + 40 + 10;
        const qreal end = width() - 15 - _ping->width() - 8;
        paintElidedLine(painter, place(QRectF(x, 0, std::max<qreal>(0, end - x), height())), text(),
                 AppFonts::font(AppFonts::tovra, 18), colour(AppColors::inkDark));
    }

private:
    QString _flag;
    bool _selected;
    QImage _radio;
    PingIndicator* _ping;
};

// A group's header: icon, name and the chevron that turns with the fold.
class GroupHeaderButton : public QAbstractButton {
public:
    // `turning`: the fold just changed, so the chevron turns from its old way.
    GroupHeaderButton(const QString& key, const QString& name, std::optional<std::string> icon, bool expanded,
                      bool turning, std::function<void()> onTap)
        : _icon(icon ? PixelImage::load(QString::fromStdString(*icon)) : QImage()), _expanded(expanded),
          _turn(new QVariantAnimation(this)) {
        setObjectName("GroupHeader:" + key);
        setText(name);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(14 + 28 + 14);
        _angle = expanded ? -90 : 90;
        _turn->setDuration(150);
        connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _angle = v.toReal();
            update();
        });
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
        if (turning) {
            _turn->setStartValue(-_angle);
            _turn->setEndValue(_angle);
            _angle = -_angle;
            _turn->start();
        }
    }
    bool expanded() const { return _expanded; }
    QSize sizeHint() const override { return {393, height()}; }
    QSize minimumSizeHint() const override { return {160, height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const Qt::LayoutDirection dir = layoutDirection();
        auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(rect()), dir); };
        const qreal cy = height() / 2.0;
        if (!_icon.isNull()) PixelImage::draw(painter, place(QRectF(15, cy - 14, 28, 28)), _icon);
        const qreal x = 15 + 28 + 10;
        const qreal end = width() - 15 - 17 - 12;
        paintElidedLine(painter, place(QRectF(x, 0, std::max<qreal>(0, end - x), height())), text(),
                 AppFonts::font(AppFonts::tovra, 16, QFont::Normal, 0.5), colour(AppColors::inkDark));
        const QRectF chevron = place(QRectF(width() - 15 - 17, cy - 8.5, 17, 17));
        painter.save();
        painter.translate(chevron.center());
        painter.rotate(_angle);
        PixelChevron::paintShape(painter, QRectF(-5, -8.5, 10, 17), Qt::black);
        painter.restore();
    }

private:
    QImage _icon;
    bool _expanded;
    qreal _angle;
    QVariantAnimation* _turn;
};

// A full-width line: white at 40 % over the bevel shadow.
class RowDivider : public QWidget {
public:
    RowDivider() { setFixedHeight(4); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 2), QColor(255, 255, 255, 102));
        painter.fillRect(QRect(0, 2, width(), 2), colour(AppColors::bevelShadow));
    }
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
    headerRow->setContentsMargins(15, 0, 0, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(new IconSquare);
    auto* title = new PaintedText("location.exe", {AppFonts::windowTitle(20), Qt::white});
    headerRow->addWidget(title, 1);
    headerRow->addWidget(new HeaderIconButton(new CrossIcon, [this] {
        if (_context.navigator().canPop()) _context.navigator().pop();
    }, true));
    column->addWidget(header);

    auto* searchRow = new QWidget;
    auto* searchLayout = columnOn(searchRow, {15, 15, 15, 15}, 0);
    _search = new PixelSearchField(AppLocalizations::of().searchHint(), [this](const QString& text) { setQuery(text); },
                                   false);
    searchLayout->addWidget(_search);
    column->addWidget(searchRow);

    _cardHolder = new QWidget;
    _cardColumn = columnOn(_cardHolder, {}, 0);
    column->addWidget(_cardHolder);

    _scroll = verticalScroll(new QWidget);
    column->addWidget(_scroll, 1);

    auto& container = _context.container();
    _keysWatch = container.listen(vpnKeysProvider, [this](const VpnKeysState*, const VpnKeysState&) { _rebuild(); });
    _pingsWatch = container.listen(serverPingsProvider,
                                   [this](const ServerPingsState*, const ServerPingsState&) { _rebuild(); });
    _connectionWatch = container.listen(connectionProvider,
                                        [this](const VpnConnectionState*, const VpnConnectionState&) { _rebuild(); });
    _rebuild();
}

LocationsScreen::~LocationsScreen() = default;

void LocationsScreen::setQuery(const QString& query) {
    if (query == _query) return;
    _query = query;
    _rebuild();
}

void LocationsScreen::_toggleGroup(const QString& key) {
    if (_expanded.contains(key)) {
        _expanded.remove(key);
    } else {
        _expanded.insert(key);
    }
    // While searching every group shows open whatever the set holds.
    _turning = _query.isEmpty() ? key : QString();
    _rebuild();
    _turning.clear();
}

void LocationsScreen::_rebuild() {
    auto& container = _context.container();
    const VpnConnectionState connection = container.read(connectionProvider);
    const VpnKeysState keys = container.read(vpnKeysProvider);
    _key = LocationList::screenKey(keys, connection);
    if (_key) _key = container.read(serverPingsProvider).of(_key->id()).appliedTo(*_key);
    const auto& t = AppLocalizations::of();

    _card = nullptr;
    while (QLayoutItem* item = _cardColumn->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const LocationList::Card card = LocationList::card(connection, _key);
    if (card.shown) {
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

    static const std::vector<VlessStatic> none;
    const std::vector<VlessStatic> servers = LocationList::filter(_key ? _key->vlessStatics().items() : none, _query);
    _rows = LocationList::rows(servers, _expanded, !_query.isEmpty());
    auto* list = new QWidget;
    auto* rows = columnOn(list, {}, 0);
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        const auto& row = _rows[i];
        if (row.kind == LocationList::Row::header) {
            if (i > 0) rows->addWidget(new RowDivider);
            const std::optional<std::string> marker =
                row.label ? std::optional<std::string>(row.label->toStdString()) : std::nullopt;
            const QString key = row.groupKey;
            rows->addWidget(new GroupHeaderButton(
                key, locationGroupName(t, marker ? std::optional<std::string_view>(*marker) : std::nullopt),
                locationGroupIcon(marker ? std::optional<std::string_view>(*marker) : std::nullopt), row.expanded,
                key == _turning, [this, key] { _toggleGroup(key); }));
        } else {
            const VlessStatic server = *row.location;
            const bool selected = !card.automatic && card.selected && card.selected->tag() == server.tag();
            rows->addWidget(new LocationRowButton(server, selected, _context.clock(), [this, server] {
                startDetached(_onLocationTap(server), "LocationsScreen tap");
            }));
        }
    }
    if (!_rows.empty()) rows->addWidget(new RowDivider);
    rows->addSpacing(12);
    rows->addStretch(1);
    QWidget* old = _scroll->takeWidget();
    _scroll->setWidget(list);
    list->setAutoFillBackground(false);
    if (old) old->deleteLater();
}

QCoro::Task<void> LocationsScreen::_onLocationTap(VlessStatic server) {
    QPointer<LocationsScreen> self(this);
    const std::optional<VpnKey> key = _key;
    ProviderContainer& container = _context.container();
    const LocationChange change = co_await container.notifier(connectionProvider).changeLocation(server);
    if (change == LocationChange::superseded || !self) co_return;
    if (change == LocationChange::needsReconnect) {
        const std::optional<bool> answer = co_await showReconnectForLocationDialog(self);
        if (answer != true || !self) co_return;
        co_await container.notifier(connectionProvider).reconnectForLocation(server);
        co_return;
    }
    if (key) co_await container.notifier(vpnKeysProvider).updateKey(key->withCurrentVlessStatic(server));
}

void LocationsScreen::_enableAuto() {
    auto& container = _context.container();
    if (_key) startDetached(container.notifier(vpnKeysProvider).updateKey(_key->withCurrentVlessStatic(std::nullopt)),
                            "LocationsScreen clear pin");
    startDetached(container.notifier(connectionProvider).resetLocationToAuto(), "LocationsScreen auto");
}

QList<QAbstractButton*> LocationsScreen::rowButtons() const {
    QList<QAbstractButton*> out;
    if (QWidget* list = _scroll->widget())
        for (auto* button : list->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) out << button;
    return out;
}

QAbstractButton* LocationsScreen::serverRow(const QString& title) const {
    for (auto* button : rowButtons())
        if (button->objectName() == "LocationRow" && button->text() == title) return button;
    return nullptr;
}

QAbstractButton* LocationsScreen::groupHeader(const QString& groupKey) const {
    for (auto* button : rowButtons())
        if (button->objectName() == "GroupHeader:" + groupKey) return button;
    return nullptr;
}

QAbstractButton* LocationsScreen::enableAutoButton() const {
    return _card ? _card->findChild<QAbstractButton*>("EnableAutoButton") : nullptr;
}

QWidget* LocationsScreen::card() const { return _card; }

void LocationsScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), colour(AppColors::faceGrey));
}

void LocationsScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) _rebuild();
}

}  // namespace tovra
