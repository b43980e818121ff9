#pragma once

#include "async/serial_queue.h"
#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/domain/repositories/vpn_keys_repository.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The user's keys in the key-value store under "vpn-keys-new", in order.
// Every change (add, update, delete, refresh, account swap) takes its turn
// in one queue for the read-change-write of the stored list, so overlapping
// callers never lose each other's changes; downloads happen before the turn.
// The decoded list is kept with the store's revision of the text it came
// from (or the text, where the store counts no revisions), so a change
// decodes the stored text only when someone else has written it; decoding, parsing
// of downloaded bodies and encoding run on the thread pool, with values only.
// A change the store's file cannot take leaves the stored list as it was: an
// add, a refresh or an account swap then gives a StorageFailure, an update
// or a delete throws StoreWriteError.
class VpnKeysRepositoryImpl final : public VpnKeysRepository {
public:
    static constexpr const char* kKeysKey = "vpn-keys-new";
    static constexpr const char* kLegacyKeysKey = "Vpn-keys";
    // Stored content that could not be read is kept under this prefix plus
    // the time, before a change writes the list anew.
    static constexpr const char* kUnreadablePrefix = "vpn-keys-new.unreadable-";

    struct Options {
        // How long one candidate address of a subscription may take.
        std::chrono::milliseconds candidateTimeout{5000};
    };

    VpnKeysRepositoryImpl(std::shared_ptr<StorageDataSource> storage, std::shared_ptr<ApiClient> api);
    VpnKeysRepositoryImpl(std::shared_ptr<StorageDataSource> storage, std::shared_ptr<ApiClient> api, Options options);

    QCoro::Task<std::vector<VpnKey>> getKeys() override;
    QCoro::Task<KeyResult> addKey(std::string input, std::optional<std::string> accountKeyType = std::nullopt,
                                  std::optional<std::string> title = std::nullopt) override;
    QCoro::Task<bool> isDuplicate(std::string input) override;
    QCoro::Task<void> updateKey(VpnKey key) override;
    QCoro::Task<void> deleteKey(std::string id) override;
    QCoro::Task<KeyResult> refreshKey(VpnKey key) override;
    QCoro::Task<AccountKeysResult> replaceAccountKeys(VpnKey oldKey, std::vector<TvKey> accountKeys) override;

private:
    // The decoded list, and the stored text when some of it could not be read.
    struct StoredList {
        std::vector<VpnKey> keys;
        std::optional<std::string> unreadable;
    };
    // A stored text with the list it decodes to and the keys that failed.
    // The text is kept only where the store has no revisions.
    struct Decoded {
        std::optional<std::uint64_t> revision;
        std::string text;
        std::shared_ptr<const StoredList> list;
        std::vector<std::exception_ptr> errors;
    };
    using StoredPtr = std::shared_ptr<const StoredList>;
    using BodyResult = std::pair<std::optional<QByteArray>, FailurePtr>;
    using StaticsResult = std::pair<std::optional<std::vector<VlessStatic>>, FailurePtr>;

    QCoro::Task<void> migrated();
    // Runs off the loop: values only.
    static Decoded decoded(std::string text, bool keepText);
    QCoro::Task<StoredPtr> readStored();
    QCoro::Task<StoredPtr> readStoredNow(bool quiet);
    // Makes the list to store, off the loop (values only).
    using Build = std::function<std::vector<VpnKey>()>;
    // Builds, encodes and writes the list; the key with `copyOut` comes back
    // as a copy made off the loop, so long server lists are never copied on it.
    QCoro::Task<std::optional<VpnKey>> saveKeys(Build build, const StoredList& read,
                                                std::optional<std::string> copyOut = std::nullopt);
    QCoro::Task<void> saveKeys(std::vector<VpnKey> keys, const StoredList& read);
    QCoro::Task<void> migrateLegacyKeys();

    QCoro::Task<KeyResult> parseKey(std::string input, std::optional<std::string> title,
                                    std::optional<std::string> accountKeyType = std::nullopt);
    QCoro::Task<BodyResult> fetchSubscriptionBody(std::string link);
    QCoro::Task<StaticsResult> fetchStatics(std::string link);
    QCoro::Task<KeyResult> addKeyUnguarded(std::string input, std::optional<std::string> accountKeyType,
                                           std::optional<std::string> title);

    std::optional<VpnKey> keyWithSameSubscription(const std::string& link, const std::vector<VpnKey>& keys) const;
    std::string identity(const std::string& link) const;
    const std::vector<std::string>& trustedHosts() const;

    std::shared_ptr<StorageDataSource> _storage;
    std::shared_ptr<ApiClient> _api;
    Options _options;
    QObject _context;
    SerialQueue _changes{&_context};
    SerialQueue _migration{&_context};
    bool _migrated = false;
    // The last list read or written, with its text.
    std::shared_ptr<const Decoded> _decoded;
};

}  // namespace tovra
