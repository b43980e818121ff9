#pragma once

#include "tovra_vpn/domain/entities/vpn_keys_state.h"
#include "entities/server_pings.h"
#include "entities/vpn_connection_state.h"
#include "tovra_vpn/presentation/common/frame/screen_context.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QListView;
class QVariantAnimation;
class QVBoxLayout;

namespace tovra {

class LocationListModel;
class LocationRowDelegate;
class PixelSearchField;

// What the server list derives from the states.
namespace LocationList {

// The key in use as stored, else the connection's copy, else the first key.
std::optional<VpnKey> screenKey(const VpnKeysState& keys, const VpnConnectionState& connection);
// The key's servers whose lower-cased title holds the lower-cased query.
std::vector<VlessStatic> filter(const std::vector<VlessStatic>& servers, const QString& query);

struct Row {
    enum Kind { header, server } kind;
    // For a header: the group's key ("__none__" without a label), label and
    // whether it shows its servers.
    QString groupKey;
    std::optional<QString> label;
    bool expanded = false;
    // For a server row.
    std::optional<VlessStatic> location;
};
inline const QString kNoGroupKey = QStringLiteral("__none__");
// The automatic group's servers first, then each group (in the order of its
// first server) with its servers when expanded (always while searching).
std::vector<Row> rows(const std::vector<VlessStatic>& servers, const QSet<QString>& expanded, bool searching);

// The card's server: the automatic location in automatic mode (by the
// pings measured, where there are any), else the selected one.
struct Card {
    bool automatic = true;
    std::optional<VlessStatic> selected;
    std::optional<VlessStatic> shown;
};
Card card(const VpnConnectionState& connection, const std::optional<VpnKey>& key, const ServerPings& pings = {});

}  // namespace LocationList

// "/locations": the servers of the key in use, with the one in use on a
// card, a search, and foldable groups; a tap moves the connection there.
// The list draws only the rows on screen, from the key's own server list.
class LocationsScreen : public QWidget {
    Q_OBJECT
public:
    // The pause in typing after which the search filters.
    static constexpr std::chrono::milliseconds kSearchPause{150};

    explicit LocationsScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~LocationsScreen() override;

    PixelSearchField* searchField() const { return _search; }
    // The query the list is filtered by.
    const QString& query() const { return _query; }
    // The rows as shown (a copy): headers by group key, servers.
    std::vector<LocationList::Row> shownRows() const;
    QListView* list() const;
    // The row of the server shown with `title`, of a group's header;
    // invalid when not shown.
    QModelIndex serverRow(const QString& title) const;
    QModelIndex groupHeader(const QString& groupKey) const;
    QAbstractButton* enableAutoButton() const;
    QWidget* card() const;
    // The title on the card, empty without one.
    QString cardTitle() const;

    // Filters at once (typing in the field waits for a pause).
    void setQuery(const QString& query);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the card shows of its server.
    struct CardLook {
        bool automatic;
        std::optional<std::string> title;
        std::optional<std::string> group;
        bool shown;
        bool operator==(const CardLook&) const = default;
    };
    void _refresh(bool force = false);
    void _refreshPings();
    void _showCard(const LocationList::Card& card, bool force);
    void _typed(const QString& text);
    void _toggleGroup(const QString& key);
    void _tap(const QModelIndex& index);
    void _tickLoading();
    QCoro::Task<void> _onLocationTap(VlessStatic server);
    void _enableAuto();

    ScreenContext _context;
    PixelSearchField* _search;
    QWidget* _cardHolder;
    QVBoxLayout* _cardColumn;
    LocationListModel* _model;
    LocationRowDelegate* _delegate;
    QListView* _list;
    QVariantAnimation* _turn;
    int _turningGroup = -1;
    bool _loadingTick = false;
    quint64 _typing = 0;
    QPointer<QWidget> _card;
    std::optional<CardLook> _cardLook;
    QString _query;
    std::optional<VpnKey> _key;
    // The delays measured for _key's servers.
    ServerPings _pings;
    ProviderSubscription _keysWatch;
    ProviderSubscription _pingsWatch;
    ProviderSubscription _connectionWatch;
};

}  // namespace tovra
