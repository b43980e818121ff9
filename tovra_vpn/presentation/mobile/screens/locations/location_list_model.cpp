#include "tovra_vpn/presentation/mobile/screens/locations/location_list_model.h"

#include "tovra_vpn/domain/entities/location_group.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/view_helpers/location_group_ui.h"

#include "async/off_loop.h"
#include "config/server_facts.h"
#include "async/start_detached.h"
#include "entities/shared_list.h"
#include "tovra_vpn/core/utils/heap_trim.h"

#include <QPointer>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace tovra {

namespace {

const QString kNoGroup = QStringLiteral("__none__");

std::optional<std::string_view> markerOf(const VlessStatic& server) {
    return server.group() ? std::optional<std::string_view>(*server.group()) : std::nullopt;
}

// Whether two lists differ in nothing the rows are made of (delays aside).
bool sameRows(const std::vector<VlessStatic>& a, const std::vector<VlessStatic>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].title() != b[i].title() || a[i].group() != b[i].group()) return false;
    return true;
}

// Whether two servers differ in nothing but the ping they carry: then they
// dial the same, under the same tag, and look the same but for the delay.
bool sameButPing(const VlessStatic& a, const VlessStatic& b) {
    const VlessStatic::Fields& x = a.fields();
    const VlessStatic::Fields& y = b.fields();
    auto rest = [](const VlessStatic::Fields& f) {
        return std::tie(f.staticLink, f.title, f.address, f.port, f.uuid, f.publicKey, f.shortId, f.sni, f.security,
                        f.alpn, f.fingerprint, f.flow, f.type, f.xhttpParams, f.wsParams, f.fragmentParams,
                        f.muxConcurrency, f.group, f.autoPriority, f.isGrace, f.isReissueMarker);
    };
    return rest(x) == rest(y);
}

bool sameButPings(const std::vector<VlessStatic>& a, const std::vector<VlessStatic>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameButPing(a[i], b[i])) return false;
    return true;
}

LocationListModel::Titles lowerTitles(const std::vector<VlessStatic>& list) {
    LocationListModel::Titles titles;
    titles.starts.reserve(list.size() + 1);
    titles.starts.push_back(0);
    std::size_t bytes = 0;
    for (const VlessStatic& s : list) bytes += s.title().size();
    // A title takes no more UTF-16 units than UTF-8 bytes, mostly as many.
    titles.text.reserve(qsizetype(bytes));
    for (const VlessStatic& s : list) {
        titles.text += QString::fromStdString(s.title()).toLower();
        titles.starts.push_back(titles.text.size());
    }
    return titles;
}

// What pingOf gives, by a tag already made.
std::optional<std::int64_t> delayOf(const ServerPings& pings, const std::string& tag, const VlessStatic& server) {
    const std::optional<std::int64_t> measured = pings.find(tag);
    return measured ? measured : server.ping();
}

}  // namespace

LocationListModel::LocationListModel(QObject* parent) : QAbstractListModel(parent) {}

LocationListModel::~LocationListModel() {
    // A long list's rows, titles and tags go on the pool, and what the C
    // library keeps of them after.
    if (_servers.size() < shared_lists::kLongList) return;
    static_cast<void>(QtConcurrent::run(
        [held = std::make_tuple(std::move(_rows), std::move(_lowerTitles), std::move(_matched), std::move(_groups),
                                std::move(_automatic), std::move(_serverTags), std::move(_facts), std::move(_byIndex),
                                std::move(_servers))]() mutable {
            [[maybe_unused]] auto gone = std::move(held);
            heap_trim::releaseFreedMemory();
        }));
}

void LocationListModel::setServers(const VlessStaticList& servers) {
    if (servers.shared() == _servers.shared()) return;
    const VlessStaticList before = std::exchange(_servers, servers);
    const server_facts::FactsPtr factsBefore = std::exchange(_facts, nullptr);
    std::vector<std::string> tagsBefore = std::exchange(_serverTags, {});
    _byIndex = {};
    // Lists that share their facts differ at most in the pings their servers
    // carry: no server of a long list is compared then.
    const bool sameFacts = factsBefore && factsBefore->tags.size() == servers.size() &&
                           server_facts::known(servers) == factsBefore;
    if (sameFacts || sameButPings(before.items(), servers.items())) {
        // The same servers again, carrying the delays measured (a pin or a
        // rename stores them so): the tags are the same, and a row's look
        // changes only where its delay was not measured and what it carries
        // changed.
        if (factsBefore && factsBefore->tags.size() == servers.size()) {
            _facts = factsBefore;
            server_facts::keep(_servers, _facts);
        } else {
            _serverTags = std::move(tagsBefore);
            _makeTags();
        }
        // A measured row is looked up by index, without touching its servers.
        const ServerPings::ByIndex* measured = _knownTags() ? &_measuredByIndex() : nullptr;
        _reportServers(
            [&](std::int32_t i) {
                if (measured ? measured->find(std::size_t(i)).has_value() : _measured(i)) return false;
                return before[std::size_t(i)].ping() != this->servers()[std::size_t(i)].ping();
            },
            DelayRole);
        return;
    }
    if (sameRows(before.items(), servers.items())) {
        _makeTags();
        // The rows stay; those shown whose delay differs are reported. A
        // server of the same title may dial elsewhere, under a tag of its own.
        const bool knownBefore = factsBefore && factsBefore->tags.size() == before.size();
        if (!knownBefore) tagsBefore.resize(before.size());
        _reportServers([&](std::int32_t i) {
            const VlessStatic& then = before[std::size_t(i)];
            const VlessStatic& now = this->servers()[std::size_t(i)];
            if (_pings.empty()) return then.ping() != now.ping();
            const std::string* tag = knownBefore ? &factsBefore->tags[std::size_t(i)] : &tagsBefore[std::size_t(i)];
            if (tag->empty()) tagsBefore[std::size_t(i)] = then.tag();
            return delayOf(_pings, *tag, then) != delayOf(_pings, _tag(i), now);
        }, DelayRole);
        return;
    }
    beginResetModel();
    _forgetTitles();
    _makeTags();
    _regroup();
    const QString needle = _needle;
    _needle.clear();
    _filter(needle);
    _rows = _laidRows();
    endResetModel();
}

void LocationListModel::setPings(const ServerPings& pings) {
    // The screen hands the pings over at every change of the key or the
    // connection: the same value changes no row.
    if (pings.sameAs(_pings)) return;
    const ServerPings before = std::exchange(_pings, pings);
    const ServerPings::ByIndex then = std::exchange(_byIndex, {});
    if (const auto tags = _knownTags()) {
        // By index: one number per row shown, each tag looked up once per
        // list and tag table, however many rounds follow.
        const ServerPings::ByIndex& now = _measuredByIndex();
        const ServerPings::ByIndex earlier = then.valid() ? then : before.byIndex(tags);
        // A row's look is its delay as shown: measured, else the one it carries.
        _reportServers([&](std::int32_t i) {
            const auto index = std::size_t(i);
            if (earlier.find(index) == now.find(index)) return false;
            const VlessStatic& s = servers()[index];
            return earlier.pingOf(index, s) != now.pingOf(index, s);
        }, DelayRole);
        return;
    }
    if (before == pings) return;
    // Only the rows shown are compared, by tags made once per server.
    _reportServers([&](std::int32_t i) {
        const VlessStatic& s = servers()[std::size_t(i)];
        const std::string& tag = _tag(i);
        return delayOf(before, tag, s) != delayOf(pings, tag, s);
    }, DelayRole);
}

std::shared_ptr<const std::vector<std::string>> LocationListModel::_knownTags() const {
    if (!_facts || _facts->tags.size() != _servers.size() || _servers.empty()) return nullptr;
    return std::shared_ptr<const std::vector<std::string>>(_facts, &_facts->tags);
}

const ServerPings::ByIndex& LocationListModel::_measuredByIndex() {
    if (!_byIndex.valid())
        if (const auto tags = _knownTags()) _byIndex = _pings.byIndex(tags);
    return _byIndex;
}

bool LocationListModel::_measured(std::int32_t server) {
    if (_pings.empty()) return false;
    if (_knownTags()) return _measuredByIndex().find(std::size_t(server)).has_value();
    return _pings.find(_tag(server)).has_value();
}

void LocationListModel::_makeTags() {
    if (_servers.empty()) return;
    // The list's tags are mostly made already, where the list was made;
    // else they are made on the pool, and kept with the list for the engine.
    if ((_facts = server_facts::known(_servers))) return;
    startDetached(_tagsOffLoop(_servers), "LocationListModel tags");
}

QCoro::Task<void> LocationListModel::_tagsOffLoop(VlessStaticList list) {
    QPointer<LocationListModel> self(this);
    auto making = offLoop([list] { return server_facts::of(list); });
    server_facts::FactsPtr facts = co_await making;
    // The list's last copy may be this one: let go of it on the pool.
    const bool current = self && self->_servers.shared() == list.shared();
    releaseOffLoop(std::move(list));
    if (!current) {
        releaseOffLoop(std::move(facts));
        co_return;
    }
    self->_facts = std::move(facts);
    self->_byIndex = {};
    // The tags made meanwhile are in the facts too.
    self->_serverTags = {};
}

const std::string& LocationListModel::_tag(std::int32_t server) {
    if (_facts && _facts->tags.size() == _servers.size()) return _facts->tags[std::size_t(server)];
    if (_serverTags.size() != _servers.size()) _serverTags.resize(_servers.size());
    std::string& tag = _serverTags[std::size_t(server)];
    if (tag.empty()) tag = servers()[std::size_t(server)].tag();
    return tag;
}

void LocationListModel::setSelectedTag(std::optional<std::string> tag) {
    if (tag == _selectedTag) return;
    const std::optional<std::string> before = std::exchange(_selectedTag, std::move(tag));
    // Where the pings hold both tags, their servers are told by number: a
    // long list's tags are not compared.
    std::vector<std::size_t> marked;
    bool byNumber = _knownTags() != nullptr;
    const std::optional<std::string>* const asked[] = {&before, &_selectedTag};
    for (const std::optional<std::string>* one : asked) {
        if (!byNumber || !*one) continue;
        const std::optional<std::vector<std::size_t>> found = _measuredByIndex().serversTagged(**one);
        if (!found) byNumber = false;
        else marked.insert(marked.end(), found->begin(), found->end());
    }
    if (byNumber) {
        std::sort(marked.begin(), marked.end());
        _reportServers([&](std::int32_t i) { return std::binary_search(marked.begin(), marked.end(), std::size_t(i)); },
                       SelectedRole);
        return;
    }
    // Only the rows of the server that was selected and of the one that is.
    _reportServers(
        [&](std::int32_t i) {
            const std::string& own = _tag(i);
            return own == before || own == _selectedTag;
        },
        SelectedRole);
}

void LocationListModel::setQuery(const QString& query) {
    const QString needle = query.toLower();
    if (needle == _needle) return;
    QString needleBefore = _needle;
    std::vector<char> matchedBefore = _matched;
    _filter(needle);
    std::vector<Entry> rows = _laidRows();
    // A longer word that hides no server shows the same rows: the view keeps
    // its layout, which over a long list costs more than the filter.
    if (rows == _rows) return;
    // The view is told before the model changes, and after.
    std::swap(_needle, needleBefore);
    std::swap(_matched, matchedBefore);
    beginResetModel();
    std::swap(_needle, needleBefore);
    std::swap(_matched, matchedBefore);
    _rows = std::move(rows);
    endResetModel();
}

void LocationListModel::prepareSearch() {
    if (_servers.empty() || _lowerTitles.size() == _servers.size() || _titlesMaking == _titlesGeneration) return;
    _titlesMaking = _titlesGeneration;
    startDetached(_titlesOffLoop(_servers, _titlesGeneration), "LocationListModel titles");
}

void LocationListModel::_forgetTitles() {
    _lowerTitles.clear();
    ++_titlesGeneration;
}

QCoro::Task<void> LocationListModel::_titlesOffLoop(VlessStaticList list, std::uint64_t generation) {
    QPointer<LocationListModel> self(this);
    auto making = offLoop([list] { return lowerTitles(list.items()); });
    Titles titles = co_await making;
    releaseOffLoop(std::move(list));
    // Titles of a list replaced meanwhile by one of other titles are not its.
    if (!self || generation != self->_titlesGeneration) {
        releaseOffLoop(std::move(titles));
        co_return;
    }
    self->_titlesMaking.reset();
    if (self->_lowerTitles.size() != titles.size()) self->_lowerTitles = std::move(titles);
}

void LocationListModel::toggleGroup(const QString& key) {
    const bool open = !_expanded.contains(key);
    if (open) {
        _expanded.insert(key);
    } else {
        _expanded.remove(key);
    }
    if (searching()) return;
    const int at = headerRow(key);
    if (at < 0) return;
    const int group = _rows[std::size_t(at)].group;
    const int members = _shownMembers(group);
    if (members > 0) {
        const int first = at + 1;
        const int last = at + members;
        if (open) {
            beginInsertRows(QModelIndex(), first, last);
            // One list of the new size: no copy of the members on the side.
            std::vector<Entry> rows;
            rows.reserve(_rows.size() + std::size_t(members));
            rows.insert(rows.end(), _rows.begin(), _rows.begin() + first);
            _appendGroupRows(group, rows);
            rows.insert(rows.end(), _rows.begin() + first, _rows.end());
            _rows = std::move(rows);
            endInsertRows();
        } else {
            beginRemoveRows(QModelIndex(), first, last);
            _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
            // A folded group keeps no room for its rows.
            _rows.shrink_to_fit();
            endRemoveRows();
        }
    }
    const QModelIndex header = index(at);
    emit dataChanged(header, header, {ExpandedRole});
}

int LocationListModel::headerRow(const QString& key) const {
    for (std::size_t row = 0; row < _rows.size(); ++row)
        if (_rows[row].kind == header && _groups[std::size_t(_rows[row].group)].key == key) return int(row);
    return -1;
}

QModelIndex LocationListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || std::size_t(row) >= _rows.size() || column != 0 || parent.isValid()) return {};
    return createIndex(row, column);
}

int LocationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant LocationListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& row = entry(index.row());
    if (role == KindRole) return int(row.kind);
    if (row.kind == footer) return {};
    if (row.kind == header) {
        const Group& g = group(row.group);
        switch (role) {
        case Qt::DisplayRole: {
            const std::optional<std::string> marker =
                g.label ? std::optional<std::string>(g.label->toStdString()) : std::nullopt;
            return locationGroupName(AppLocalizations::of(),
                                     marker ? std::optional<std::string_view>(*marker) : std::nullopt);
        }
        case GroupKeyRole: return g.key;
        case ExpandedRole: return expanded(row.group);
        default: return {};
        }
    }
    const VlessStatic& s = servers()[std::size_t(row.server)];
    switch (role) {
    case Qt::DisplayRole: return locationDisplayTitle(AppLocalizations::of(), s);
    case GroupKeyRole: return row.group < 0 ? QVariant() : QVariant(group(row.group).key);
    case DelayRole: {
        const std::optional<std::int64_t> ms = delay(s);
        return ms ? QVariant(qlonglong(*ms)) : QVariant();
    }
    case SelectedRole: return selected(s);
    default: return {};
    }
}

Qt::ItemFlags LocationListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount() || entry(index.row()).kind == footer) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled;
}

void LocationListModel::_regroup() {
    _automatic.clear();
    _groups.clear();
    QHash<QString, int> byKey;
    const std::vector<VlessStatic>& list = servers();
    // A list names a group for a run of servers: the next server of the
    // same group as the last joins it without a lookup.
    const VlessStatic* last = nullptr;
    int lastGroup = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const VlessStatic& s = list[i];
        if (!last || s.group() != last->group()) {
            last = &s;
            if (LocationGroup::isAutoloca(markerOf(s))) {
                lastGroup = -1;
            } else {
                const QString label = s.group() ? QString::fromStdString(*s.group()).trimmed() : QString();
                const QString key = label.isEmpty() ? kNoGroup : label;
                auto found = byKey.constFind(key);
                if (found == byKey.constEnd()) {
                    found = byKey.insert(key, int(_groups.size()));
                    _groups.push_back({key, label.isEmpty() ? std::nullopt : std::optional<QString>(label), {}});
                }
                lastGroup = *found;
            }
        }
        if (lastGroup < 0) _automatic.push_back(std::int32_t(i));
        else _groups[std::size_t(lastGroup)].servers.push_back(std::int32_t(i));
    }
}

void LocationListModel::_filter(const QString& needle) {
    const std::vector<VlessStatic>& list = servers();
    if (needle.isEmpty()) {
        _matched.clear();
        _needle.clear();
        return;
    }
    if (_lowerTitles.size() != list.size()) _lowerTitles = lowerTitles(list);
    // A longer query only narrows what the shorter one found.
    const bool narrowing = !_needle.isEmpty() && needle.contains(_needle) && _matched.size() == list.size();
    if (!narrowing) _matched.assign(list.size(), 1);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (_matched[i]) _matched[i] = _lowerTitles.at(i).contains(needle) ? 1 : 0;
    _needle = needle;
}

int LocationListModel::_shownMembers(int group) const {
    const std::vector<std::int32_t>& members = _groups[std::size_t(group)].servers;
    if (!searching()) return int(members.size());
    return int(std::count_if(members.begin(), members.end(), [&](std::int32_t s) { return _matches(s); }));
}

void LocationListModel::_appendGroupRows(int group, std::vector<Entry>& rows) const {
    for (const std::int32_t s : _groups[std::size_t(group)].servers)
        if (_matches(s)) rows.push_back({server, std::int32_t(group), s});
}

std::vector<LocationListModel::Entry> LocationListModel::_laidRows() const {
    // Counted first, so the rows take one list of their exact size.
    std::size_t count = 0;
    for (const std::int32_t s : _automatic) count += _matches(s);
    std::vector<int> members(_groups.size());
    for (std::size_t g = 0; g < _groups.size(); ++g) {
        members[g] = _shownMembers(int(g));
        // A search shows only the groups it found servers in.
        if (searching() && members[g] == 0) continue;
        count += 1 + (expanded(int(g)) ? std::size_t(members[g]) : 0);
    }
    std::vector<Entry> rows;
    rows.reserve(count ? count + 1 : 0);
    for (const std::int32_t s : _automatic)
        if (_matches(s)) rows.push_back({server, -1, s});
    for (std::size_t g = 0; g < _groups.size(); ++g) {
        if (searching() && members[g] == 0) continue;
        rows.push_back({header, std::int32_t(g), -1});
        if (expanded(int(g))) _appendGroupRows(int(g), rows);
    }
    if (!rows.empty()) rows.push_back({footer, -1, -1});
    return rows;
}

void LocationListModel::_reportServers(const std::function<bool(std::int32_t server)>& changed, int role) {
    std::vector<std::pair<int, int>> runs;
    int first = -1;
    for (int row = 0; row <= int(_rows.size()); ++row) {
        const bool hit = row < int(_rows.size()) && _rows[std::size_t(row)].server >= 0 &&
                         changed(_rows[std::size_t(row)].server);
        if (hit && first < 0) first = row;
        if (!hit && first >= 0) {
            runs.emplace_back(first, row - 1);
            first = -1;
        }
    }
    // The view measures every row reported by itself: a round that changes
    // rows all over a long list is one report from its first to its last.
    if (runs.size() > kMostRuns) runs = {{runs.front().first, runs.back().second}};
    for (const auto& [from, to] : runs) emit dataChanged(index(from), index(to), {role});
}

}  // namespace tovra
