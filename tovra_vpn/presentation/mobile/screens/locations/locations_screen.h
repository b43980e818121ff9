#pragma once

#include "tovra_vpn/presentation/mobile/screens/locations/location_list.h"
#include "entities/server_pings.h"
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
