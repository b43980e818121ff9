/*
 * Keeps a list page in step with the split-tunnelling state and with its own single selection. A
 * change of either ends in rebuild(), which makes the rows anew, so rows hold no state that has to
 * outlive them. The subclass calls ordered() to merge two lists for display, and _selectWin() and
 * _removeOne() from its rows.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_page.h"

#include "async/start_detached.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

#include <algorithm>
#include <set>

namespace tovra {

BypassListPage::BypassListPage(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    _watch = this->context().container().listen(
        splitTunnelingProvider, [this](const SplitTunnelingState*, const SplitTunnelingState&) { rebuild(); });
}

QList<BypassListRow*> BypassListPage::rows() const {
    // There is no content before the first rebuild().
    return content() ? content()->findChildren<BypassListRow*>() : QList<BypassListRow*>{};
}

void BypassListPage::_selectWin(const std::string& entry) {
    // With "a" selected, tapping "a" clears the selection and tapping "b" moves it to "b".
    _selected = _selected == entry ? std::nullopt : std::optional<std::string>(entry);
    rebuild();
}

void BypassListPage::_removeOne(const std::string& entry, const std::function<QCoro::Task<void>()>& remove,
                                std::string what) {
    // A selection on another entry is left alone, and then nothing needs rebuilding here.
    if (_selected == entry) {
        _selected.reset();
        rebuild();
    }
    startDetached(remove(), std::move(what));
}

std::vector<std::string> BypassListPage::ordered(const std::vector<std::string>& first,
                                                 const std::vector<std::string>& second,
                                                 const std::function<QString(const std::string&)>& key) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto* list : {&first, &second})
        for (const std::string& entry : *list)
            if (seen.insert(entry).second) out.push_back(entry);
    // The key is worked out again for both sides of each comparison, so it should be cheap and
    // give the same answer every time.
    std::stable_sort(out.begin(), out.end(),
                     [&key](const std::string& a, const std::string& b) { return key(a).toLower() < key(b).toLower(); });
    return out;
}

}  // namespace tovra
