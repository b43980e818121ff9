#pragma once

#include "tovra_vpn/domain/entities/traffic_mask.h"
#include "tovra_vpn/domain/entities/user_traffic_mask.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/async_value.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/widgets/tap_area.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QScrollArea>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// What the mask selection hands back after a successful change.
struct MaskSelectResult {
    // The key was connected when the user confirmed, and a reconnect was agreed.
    bool reconnect = false;
    // The choice as the backend answered it.
    UserTrafficMask selection;
};

// One row of the mask list: a badge with the title's first letter, title
// and server name, and a tick while it is the marked one.
class MaskRow : public TapArea {
    Q_OBJECT
public:
    MaskRow(QString title, QString subtitle, bool marked, std::function<void()> onTap, QWidget* parent = nullptr);
    const QString& title() const { return _title; }
    const QString& subtitle() const { return _subtitle; }
    bool isMarked() const { return _marked; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _title;
    QString _subtitle;
    bool _marked;
};

// The page on which the traffic mask of one subscription is chosen: the
// backend's allowed masks, the automatic choice and a stored server name of
// the user's own. Pushed by the key edit screen; closes with a
// MaskSelectResult after a change, with nothing otherwise.
class MaskSelectScreen : public ScreenPage {
    Q_OBJECT
public:
    enum class Body { spinner, failed, empty, list };

    MaskSelectScreen(const ScreenContext& context, std::string subscriptionToken, std::string keyId,
                     QWidget* parent = nullptr);
    ~MaskSelectScreen() override;

    Body shownBody() const { return _body; }
    QList<MaskRow*> rows() const;
    PixelActionButton* doneButton() const { return _done; }
    PixelSearchField* searchField() const { return _search; }
    bool searchVisible() const { return _searchOpen || !_query.isEmpty(); }
    bool isBusy() const { return _busy; }

    // Whether "done" would store a new choice.
    bool _selectionChanged() const;

protected:
    QWidget* build() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<UserTrafficMask> _saved() const;
    bool _connectedOnThisKey() const;
    void _adoptSelection(const UserTrafficMask& saved);
    void _revertSelection();
    void _select(std::optional<std::int64_t> key);
    void _onQueryChanged(const QString& text);
    void _onScroll(int direction);
    void _setSearchOpen(bool open);
    QCoro::Task<void> _confirm();
    void _refresh();
    QWidget* _buildBody();
    QWidget* _buildRows(const std::vector<TrafficMask>& masks);
    void _showRows();

    std::string _subscriptionToken;
    std::string _keyId;
    ProviderSubscription _masksWatch;
    ProviderSubscription _selectionWatch;
    AsyncValue<std::vector<TrafficMask>> _masks = AsyncValue<std::vector<TrafficMask>>::loading();
    AsyncValue<UserTrafficMask> _selection = AsyncValue<UserTrafficMask>::loading();

    std::optional<std::int64_t> _selectedKey;
    bool _adopted = false;
    bool _custom = false;
    bool _busy = false;
    QString _query;
    bool _searchOpen = false;
    bool _changed = false;

    Body _body = Body::spinner;
    QPointer<QWidget> _bodyHolder;
    QPointer<QWidget> _searchRow;
    QPointer<PixelSearchField> _search;
    QPointer<QScrollArea> _list;
    QPointer<PixelActionButton> _done;
    int _lastScroll = 0;
};

}  // namespace tovra
