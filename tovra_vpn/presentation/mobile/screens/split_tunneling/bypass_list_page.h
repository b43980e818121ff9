#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

class BypassListRow;

// What the application and site lists share: they follow the holder's
// state, keep at most one selected entry, and remove an entry after
// dropping its selection.
class BypassListPage : public ScreenPage {
    Q_OBJECT
public:
    QList<BypassListRow*> rows() const;

    // `first` then `second`, each text once, sorted by the lower-cased key
    // (UTF-16 code units); equal keys keep their order.
    static std::vector<std::string> ordered(const std::vector<std::string>& first,
                                            const std::vector<std::string>& second,
                                            const std::function<QString(const std::string&)>& key);

protected:
    // Builds again on every change of the holder's state; the subclass
    // calls rebuild() at the end of its constructor.
    explicit BypassListPage(const ScreenContext& context, QWidget* parent = nullptr);

    bool isSelected(const std::string& entry) const { return _selected == entry; }
    // Selects `entry`, or clears the selection when it was selected.
    void _selectWin(const std::string& entry);
    // Drops the selection of `entry`, then starts `remove` without waiting.
    void _removeOne(const std::string& entry, const std::function<QCoro::Task<void>()>& remove, std::string what);

private:
    ProviderSubscription _watch;
    std::optional<std::string> _selected;
};

}  // namespace tovra
