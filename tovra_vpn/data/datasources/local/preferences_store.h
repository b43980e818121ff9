#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra {

// The key-value file under the store: one JSON object, each of our keys
// written with a fixed prefix; entries without it are kept but not ours.
// Every change rewrites the whole file atomically, readable by the owner only.
// Reads come from memory; the file is written on a writer thread of its own,
// one write at a time, each holding every change made before it started, so
// an older content never lands after a newer one. Values are held shared and
// never changed in place, so a write holds them without copying them.
// A change whose write fails is undone: memory goes back to what the file
// holds, with the changes made after that write began on top.
class PreferencesStore {
public:
    // Neither may change: existing installations keep their data under them.
    static constexpr std::string_view kFileName = "preferences.json";
    static constexpr std::string_view kKeyPrefix = "tovra.";

    // A missing or empty file gives an empty store; a file that cannot be
    // read throws StoreReadError, one whose content is not a JSON object
    // throws StoreOpenError. Temporary files that an interrupted save left
    // beside the file are removed first.
    static std::unique_ptr<PreferencesStore> open(const QString& filePath);
    // Writes whatever is not in the file yet before it goes.
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    // The stored value, or null when the key is absent.
    const nlohmann::ordered_json* get(std::string_view key) const;
    // Changes with every set or remove of the key, and never comes back to an
    // earlier number, in any store of this process: equal revisions mean the
    // same value. 0 for an absent key.
    std::uint64_t revision(std::string_view key) const;
    // Change memory at once; the file follows. The future finishes on the
    // loop once a write holding the change has ended. When that write failed
    // it is logged, the change is undone and the future ends with a
    // StoreWriteError.
    QFuture<void> set(std::string_view key, nlohmann::ordered_json value);
    QFuture<void> remove(std::string_view key);
    // Blocks until every change so far has been written (or failed and been
    // undone).
    void flush();

    const QString& filePath() const { return _filePath; }

    // One stored key with its value, in the file's order.
    struct Entry {
        std::string key;
        std::shared_ptr<const nlohmann::ordered_json> value;
        std::uint64_t revision = 0;
    };
    using Snapshot = std::vector<std::pair<std::string, std::shared_ptr<const nlohmann::ordered_json>>>;

    // Whether `name` is one of the temporary files a save of `fileName`
    // makes beside it: the name, a dot, six letters or digits.
    static bool isSaveLeftover(const QString& name, const QString& fileName);

private:
    // One change not yet known to be in the file; no value for a removal.
    struct Change {
        std::uint64_t number = 0;
        std::string key;
        std::shared_ptr<const nlohmann::ordered_json> value;
    };

    PreferencesStore(QString filePath, nlohmann::ordered_json document);
    static void removeSaveLeftovers(const QString& filePath);
    std::vector<Entry>::iterator find(std::string_view key);
    std::vector<Entry>::const_iterator find(std::string_view key) const;
    Snapshot snapshot() const;
    QFuture<void> changed(std::string key, std::shared_ptr<const nlohmann::ordered_json> value);
    void startWrite();
    // Takes the result of the write under way; with `more`, starts the next
    // write when changes came in meanwhile.
    void writeEnded(bool more);
    // The end of the write of `document`, holding the changes up to
    // `upTo`: empty `failure` on success.
    void settle(const QString& failure, const std::shared_ptr<const Snapshot>& document, std::uint64_t upTo);
    // After a failed write: the file's content with the changes still pending.
    void rollBack();
    void release(const QString& failure);

    QString _filePath;
    std::vector<Entry> _entries;
    // Changes are counted; a write holds every change up to its number.
    std::uint64_t _changes = 0;
    std::uint64_t _written = 0;
    std::uint64_t _writing = 0;
    // The error text of the write under way, empty on success.
    QFuture<QString> _write;
    // What the write under way holds.
    std::shared_ptr<const Snapshot> _writeDocument;
    bool _writeRunning = false;
    std::vector<std::pair<std::uint64_t, QPromise<void>>> _waiters;
    // What the file holds, as far as this store knows, and the changes made
    // since then that are not known to be in it.
    Snapshot _inFile;
    std::vector<Change> _pending;
    QThreadPool _writer;
    // Receives the end of each write on the loop; goes first on destruction.
    std::unique_ptr<QObject> _context = std::make_unique<QObject>();
};

}  // namespace tovra
