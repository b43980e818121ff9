#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <cstddef>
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
// A long text that the file holds is kept compressed once it has been handed
// out or written (a key list of many servers is megabytes); the next read of
// it, and the next write of the whole file, expand it off the loop.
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
    // open() in two steps, so that the file is read and parsed off the loop:
    // load() touches nothing but the file (any thread) and gives the
    // document, always an object; what it would log goes to `warnings`
    // instead when given. fromDocument() makes the store on the loop.
    // Every value loaded gets `revision`, taken with reserveRevision().
    static nlohmann::ordered_json load(const QString& filePath, std::vector<std::string>* warnings = nullptr);
    static std::unique_ptr<PreferencesStore> fromDocument(QString filePath, nlohmann::ordered_json document,
                                                          std::uint64_t revision);
    // A revision no change has had or will have.
    static std::uint64_t reserveRevision();
    // Texts at least this long are kept compressed once the file holds them.
    static constexpr std::size_t kPackFrom = std::size_t(256) << 10;
    // Writes whatever is not in the file yet before it goes.
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    // The stored value, or null when the key is absent; a compressed value
    // is expanded here, on the caller's thread (read() does it off the loop).
    const nlohmann::ordered_json* get(std::string_view key);
    // The stored value, or null when the key is absent, as it is now; a
    // compressed one comes back expanded off the loop, a ready future
    // otherwise. The value is the caller's to keep: the store never changes
    // it.
    QFuture<std::shared_ptr<const nlohmann::ordered_json>> read(std::string_view key);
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
    // Whether the value under `key` is held compressed now.
    bool heldCompressed(std::string_view key) const;

    const QString& filePath() const { return _filePath; }

    // A value as held: the value itself, or its compact JSON text compressed.
    struct Held {
        std::shared_ptr<const nlohmann::ordered_json> json;
        std::shared_ptr<const QByteArray> packed;
        bool operator==(const Held&) const = default;
        explicit operator bool() const { return json || packed; }
    };
    // One stored key with its value, in the file's order.
    struct Entry {
        std::string key;
        Held value;
        std::uint64_t revision = 0;
    };
    using Snapshot = std::vector<std::pair<std::string, Held>>;

    // Whether `name` is one of the temporary files a save of `fileName`
    // makes beside it: the name, a dot, six letters or digits.
    static bool isSaveLeftover(const QString& name, const QString& fileName);

private:
    // One change not yet known to be in the file; no value for a removal.
    struct Change {
        std::uint64_t number = 0;
        std::string key;
        Held value;
    };

    PreferencesStore(QString filePath, nlohmann::ordered_json document, std::uint64_t revision);
    static void removeSaveLeftovers(const QString& filePath, std::vector<std::string>* warnings);
    std::vector<Entry>::iterator find(std::string_view key);
    std::vector<Entry>::const_iterator find(std::string_view key) const;
    Snapshot snapshot() const;
    QFuture<void> changed(std::string key, Held value);
    // Compresses the long text under `key` off the loop when the file holds
    // it and no one has changed it meanwhile.
    void packWhereWorth(const std::string& key);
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
    // Keys whose text is being compressed.
    std::vector<std::string> _packing;
    QThreadPool _writer;
    // Receives the end of each write on the loop; goes first on destruction.
    std::unique_ptr<QObject> _context = std::make_unique<QObject>();
};

}  // namespace tovra
