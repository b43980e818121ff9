#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"

#include "async/lifetime.h"

#include <QObject>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tovra {

class PreferencesStore;

// The store in one JSON file in the per-user application-support folder
// (or `directory`). Opened on first use and kept open for the process; the
// file is read and parsed off the loop, and what is asked meanwhile waits for
// it in the order it was asked, so a read sees every change asked before it.
// Reads see a change at once; a change completes once the file holds it,
// written off the loop, and fails with StoreWriteError when the file could
// not take it (then the change is undone).
class StorageDataSourceImpl final : public StorageDataSource {
public:
    explicit StorageDataSourceImpl(std::optional<QString> directory = std::nullopt);
    ~StorageDataSourceImpl() override;

    QCoro::Task<std::optional<std::string>> getString(std::string key) override;
    QCoro::Task<void> setString(std::string key, std::string value) override;
    QCoro::Task<std::optional<bool>> getBool(std::string key) override;
    QCoro::Task<void> setBool(std::string key, bool value) override;
    QCoro::Task<std::optional<std::int64_t>> getInt(std::string key) override;
    QCoro::Task<void> setInt(std::string key, std::int64_t value) override;
    QCoro::Task<std::optional<std::vector<std::string>>> getStringList(std::string key) override;
    QCoro::Task<void> setStringList(std::string key, std::vector<std::string> value) override;
    QCoro::Task<std::optional<nlohmann::ordered_json>> getJson(std::string key) override;
    QCoro::Task<void> setJson(std::string key, nlohmann::ordered_json object) override;
    QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> getJsonList(std::string key) override;
    QCoro::Task<void> setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) override;
    QCoro::Task<void> remove(std::string key) override;
    std::optional<std::uint64_t> revision(const std::string& key) override;

    // The file behind the store.
    QString filePath() const;

private:
    struct Loading;
    struct LoadWait;
    // The open store, once the file has been loaded (or the load's error).
    QCoro::Task<PreferencesStore*> preferences();
    void startLoad();
    void loaded(std::shared_ptr<Loading> loading);
    // Resumes the operations waiting for the load, in the order asked.
    void handBack(std::shared_ptr<Loading> loading);
    QCoro::Task<std::shared_ptr<const nlohmann::ordered_json>> value(std::string key);
    QCoro::Task<std::optional<std::string>> readString(std::string key);
    // A change asked for while the file is still loading.
    void changing(const std::string& key);

    std::optional<QString> _directory;
    std::unique_ptr<PreferencesStore> _store;
    // The load under way, and until every operation that waited for it has
    // had its turn.
    std::shared_ptr<Loading> _loading;
    // Keys changed while loading: their revision is not known before.
    std::set<std::string> _changedWhileLoading;
    // Set while the finished load resumes its waiters: one of them may drop
    // the last use of this data source.
    bool _handingBack = false;
    std::unique_ptr<QObject> _context = std::make_unique<QObject>();
    Lifetime _lifetime;
};

}  // namespace tovra
