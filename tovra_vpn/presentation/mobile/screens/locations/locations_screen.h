#pragma once

#include "tovra_vpn/domain/entities/vpn_keys_state.h"
#include "entities/vpn_connection_state.h"
#include "tovra_vpn/presentation/common/screen_context.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tovra {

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

// The card's server: the automatic location in automatic mode, else the
// selected one.
struct Card {
    bool automatic = true;
    std::optional<VlessStatic> selected;
    std::optional<VlessStatic> shown;
};
Card card(const VpnConnectionState& connection, const std::optional<VpnKey>& key);

}  // namespace LocationList

// "/locations": the servers of the key in use, with the one in use on a
// card, a search, and foldable groups; a tap moves the connection there.
class LocationsScreen : public QWidget {
    Q_OBJECT
public:
    explicit LocationsScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~LocationsScreen() override;

    PixelSearchField* searchField() const { return _search; }
    const QString& query() const { return _query; }
    // The rows as shown: headers by group key, servers by title.
    const std::vector<LocationList::Row>& shownRows() const { return _rows; }
    QList<QAbstractButton*> rowButtons() const;
    QAbstractButton* serverRow(const QString& title) const;
    QAbstractButton* groupHeader(const QString& groupKey) const;
    QAbstractButton* enableAutoButton() const;
    QWidget* card() const;

    void setQuery(const QString& query);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _rebuild();
    void _toggleGroup(const QString& key);
    QCoro::Task<void> _onLocationTap(VlessStatic server);
    void _enableAuto();

    ScreenContext _context;
    PixelSearchField* _search;
    QWidget* _cardHolder;
    QVBoxLayout* _cardColumn;
    QScrollArea* _scroll;
    QPointer<QWidget> _card;
    QString _query;
    QSet<QString> _expanded;
    QString _turning;
    std::vector<LocationList::Row> _rows;
    std::optional<VpnKey> _key;
    ProviderSubscription _keysWatch;
    ProviderSubscription _pingsWatch;
    ProviderSubscription _connectionWatch;
};

}  // namespace tovra
