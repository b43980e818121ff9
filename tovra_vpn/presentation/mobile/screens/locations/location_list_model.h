#pragma once

#include "config/server_facts.h"
#include "entities/server_pings.h"
#include "entities/vpn_key.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The rows of the server list over the key's own server list (shared, never
// copied): the automatic group's servers, then each group's header and,
// when it is open, its servers, then a closing row. Only the rows on
// screen are ever drawn; a change of delays or of the selected server
// reports just the rows it touches. The delays are held apart from the
// servers, so a delay round replaces no server.
class LocationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Kind : std::uint8_t { header, server, footer };
    struct Entry {
        Kind kind;
        // The group, -1 for a server of the automatic group and the footer.
        std::int32_t group;
        // Index into servers(), -1 for a header and the footer.
        std::int32_t server;
        bool operator==(const Entry&) const = default;
    };
    // The lower-cased titles, one after another in one string: a long list's
    // are two blocks, not one per server.
    struct Titles {
        QString text;
        // Where each title starts, and where the last ends.
        std::vector<qsizetype> starts;
        std::size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
        QStringView at(std::size_t i) const { return QStringView(text).sliced(starts[i], starts[i + 1] - starts[i]); }
        void clear() { *this = {}; }
    };
    struct Group {
        QString key;
        std::optional<QString> label;
        std::vector<std::int32_t> servers;
    };
    enum Role { KindRole = Qt::UserRole + 1, GroupKeyRole, ExpandedRole, DelayRole, SelectedRole };
    // More runs of changed rows than this are reported as one, from the
    // first changed row to the last.
    static constexpr std::size_t kMostRuns = 32;

    explicit LocationListModel(QObject* parent = nullptr);
    ~LocationListModel() override;

    // The key's servers. When only their delays differ from the last list,
    // the rows stay and only those whose delay changed are reported.
    void setServers(const VlessStaticList& servers);
    // The delays measured for the servers, before the ones they carry; only
    // the rows whose delay changed are reported.
    void setPings(const ServerPings& pings);
    // The tag of the server shown selected (manual mode), or none.
    void setSelectedTag(std::optional<std::string> tag);
    // Servers whose lower-cased title holds the lower-cased query; every
    // group shows open while it is not empty.
    void setQuery(const QString& query);
    // Makes the lower-cased titles a search compares on the pool, once per
    // list, so that the first search finds them made.
    void prepareSearch();
    // Folds or opens a group; while searching only the set changes.
    void toggleGroup(const QString& key);

    // The view asks for every row's index at each layout: no check through
    // rowCount and columnCount each time.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Entry& entry(int row) const { return _rows[std::size_t(row)]; }
    const std::vector<VlessStatic>& servers() const { return _servers.items(); }
    const Group& group(int index) const { return _groups[std::size_t(index)]; }
    bool searching() const { return !_needle.isEmpty(); }
    bool expanded(int group) const { return searching() || _expanded.contains(_groups[std::size_t(group)].key); }
    const ServerPings& pings() const { return _pings; }
    // The server's measured delay, none until measured.
    std::optional<std::int64_t> delay(const VlessStatic& server) const { return _pings.pingOf(server); }
    bool selected(const VlessStatic& server) const { return _selectedTag && server.tag() == *_selectedTag; }
    // The row of a group's header, -1 when not shown.
    int headerRow(const QString& key) const;

private:
    void _regroup();
    void _filter(const QString& needle);
    std::vector<Entry> _laidRows() const;
    void _forgetTitles();
    QCoro::Task<void> _titlesOffLoop(VlessStaticList list, std::uint64_t generation);
    // The group's servers the query shows, and their rows appended to `rows`.
    int _shownMembers(int group) const;
    void _appendGroupRows(int group, std::vector<Entry>& rows) const;
    bool _matches(std::int32_t server) const { return _needle.isEmpty() || _matched[std::size_t(server)]; }
    // Reports every shown row whose server `changed` marks, in runs.
    void _reportServers(const std::function<bool(std::int32_t server)>& changed, int role);
    // The list's tags once made for it, else none.
    std::shared_ptr<const std::vector<std::string>> _knownTags() const;
    // The delays measured by server index, once the tags are known.
    const ServerPings::ByIndex& _measuredByIndex();
    bool _measured(std::int32_t server);
    // The server's tag: the list's own where known (made on the pool for a
    // new list), until then made at its first delay round shown.
    const std::string& _tag(std::int32_t server);
    void _makeTags();
    QCoro::Task<void> _tagsOffLoop(VlessStaticList list);

    VlessStaticList _servers;
    ServerPings _pings;
    // _pings by index of _servers, made at its first use.
    ServerPings::ByIndex _byIndex;
    // The servers' tags, shared with the engine; until they are known, the
    // ones asked for meanwhile, by server (empty until made).
    server_facts::FactsPtr _facts;
    std::vector<std::string> _serverTags;
    std::vector<std::int32_t> _automatic;
    std::vector<Group> _groups;
    QSet<QString> _expanded;
    std::optional<std::string> _selectedTag;
    // Lower-cased titles, made on the pool when typing starts or at the first
    // search; the generation counts the lists of other titles.
    Titles _lowerTitles;
    std::uint64_t _titlesGeneration = 0;
    std::optional<std::uint64_t> _titlesMaking;
    QString _needle;
    std::vector<char> _matched;
    std::vector<Entry> _rows;
};

}  // namespace tovra
