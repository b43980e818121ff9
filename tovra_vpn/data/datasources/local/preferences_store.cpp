#include "tovra_vpn/data/datasources/local/preferences_store.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/core/utils/heap_trim.h"
#include "tovra_vpn/core/utils/owner_only_files.h"
#include "tovra_vpn/data/datasources/local/readers/bounded_json.h"
#include "tovra_vpn/data/datasources/local/store_read_error.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>

namespace tovra {

namespace {

std::string prefixed(std::string_view key) { return std::string(PreferencesStore::kKeyPrefix) + std::string(key); }

using Json = nlohmann::ordered_json;

std::uint64_t nextRevision() {
    static std::atomic<std::uint64_t> last = 0;
    return ++last;
}

using Held = PreferencesStore::Held;

// Invalid UTF-8 in a value is replaced rather than failing the whole write.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::size_t textSize(const Held& value) {
    return value.json && value.json->is_string() ? value.json->get_ref<const std::string&>().size() : 0;
}

QByteArray packed(const Json& value) {
    const std::string text = dump(value);
    return qCompress(reinterpret_cast<const uchar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// A compressed value's compact text; empty when it does not expand, which
// only damaged memory could cause.
QByteArray unpackedText(const QByteArray& packedText) { return qUncompress(packedText); }

std::shared_ptr<const Json> unpacked(const QByteArray& packedText) {
    const QByteArray text = unpackedText(packedText);
    auto value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) throw std::runtime_error("a compressed store value does not expand");
    return std::make_shared<const Json>(std::move(value));
}

// Runs `work` on `pool` and gives its result as a future (values only).
template <typename T, typename F>
QFuture<T> offLoop(QThreadPool& pool, F work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Byte for byte what dumping the whole document as one compact object gives;
// nothing when a compressed value does not expand.
std::optional<std::string> documentText(const PreferencesStore::Snapshot& entries) {
    std::string text = "{";
    for (const auto& [key, value] : entries) {
        if (text.size() > 1) text += ',';
        text += dump(Json(key));
        text += ':';
        if (value.json) {
            text += dump(*value.json);
        } else {
            const QByteArray expanded = unpackedText(*value.packed);
            if (expanded.isEmpty()) return std::nullopt;
            text.append(expanded.constData(), static_cast<std::size_t>(expanded.size()));
        }
    }
    text += '}';
    return text;
}

// Runs on the writer thread: values only. Gives why the write failed, or
// nothing.
QString writeDocument(const QString& filePath, const PreferencesStore::Snapshot& entries) {
    const QString directory = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(directory)) return "cannot create " + directory;
    const std::optional<std::string> document = documentText(entries);
    if (!document) return QStringLiteral("a compressed value does not expand");
    const std::string& text = *document;
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // Keys links and the account token live here.
    owner_only_files::restrictToOwner(file);
    // QSaveFile commits even when its buffered data failed to reach the disk,
    // so the flush is checked before the commit.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        file.commit();
        return why.isEmpty() ? QStringLiteral("write failed") : why;
    }
    if (!file.commit()) return file.errorString().isEmpty() ? QStringLiteral("commit failed") : file.errorString();
    return {};
}

void logFailure(const QString& why) {
    AppLogger::warning("Store write failed, the change is undone: " + outsideText(why.toStdString()), "Storage");
}

}  // namespace

PreferencesStore::PreferencesStore(QString filePath, nlohmann::ordered_json document, std::uint64_t revision)
    : _filePath(std::move(filePath)) {
    _entries.reserve(document.size());
    for (auto it = document.begin(); it != document.end(); ++it)
        _entries.push_back(
            Entry{it.key(), Held{std::make_shared<const Json>(std::move(it.value())), nullptr}, revision});
    _inFile = snapshot();
    _writer.setMaxThreadCount(1);
    // A holder that outlives the loop still gets its changes to the disk.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, _context.get(), [this] { flush(); });
}

PreferencesStore::~PreferencesStore() {
    flush();
    _context.reset();
}

bool PreferencesStore::isSaveLeftover(const QString& name, const QString& fileName) {
    static const QRegularExpression suffix(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    return name.size() == fileName.size() + 7 && name.startsWith(fileName) &&
           suffix.match(QStringView(name).mid(fileName.size())).hasMatch();
}

void PreferencesStore::removeSaveLeftovers(const QString& filePath, std::vector<std::string>* warnings) {
    // A save killed before its rename leaves its copy under a name of its
    // own; it may hold a token signed out since.
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();
    QDir directory = info.absoluteDir();
    const QStringList names = directory.entryList({fileName + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        if (isSaveLeftover(name, fileName) && !directory.remove(name)) {
            const std::string why =
                "Store: cannot remove a leftover of an interrupted save: " + outsideText(name.toStdString());
            // Off the loop the caller logs it: the log belongs to the loop.
            if (warnings)
                warnings->push_back(why);
            else
                AppLogger::warning(why, "Storage");
        }
    }
}

std::uint64_t PreferencesStore::reserveRevision() { return nextRevision(); }

std::unique_ptr<PreferencesStore> PreferencesStore::open(const QString& filePath) {
    return fromDocument(filePath, load(filePath), reserveRevision());
}

std::unique_ptr<PreferencesStore> PreferencesStore::fromDocument(QString filePath, nlohmann::ordered_json document,
                                                                 std::uint64_t revision) {
    return std::unique_ptr<PreferencesStore>(new PreferencesStore(std::move(filePath), std::move(document), revision));
}

nlohmann::ordered_json PreferencesStore::load(const QString& filePath, std::vector<std::string>* warnings) {
    removeSaveLeftovers(filePath, warnings);
    auto empty = [] { return nlohmann::ordered_json::object(); };
    QFile file(filePath);
    if (!file.exists()) return empty();
    const auto unreadable = [&] {
        return StoreReadError("cannot read " + filePath.toStdString() + ": " + file.errorString().toStdString());
    };
    if (!file.open(QIODevice::ReadOnly)) throw unreadable();
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) throw unreadable();
    if (content.trimmed().isEmpty()) return empty();
    auto document = parseBoundedJson(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
    if (document.is_discarded()) throw StoreOpenError("not valid JSON: " + filePath.toStdString());
    if (!document.is_object())
        throw StoreOpenError("JSON " + std::string(document.type_name()) + ", not an object: " + filePath.toStdString());
    return document;
}

std::vector<PreferencesStore::Entry>::iterator PreferencesStore::find(std::string_view key) {
    const std::string wanted = prefixed(key);
    return std::find_if(_entries.begin(), _entries.end(), [&](const Entry& entry) { return entry.key == wanted; });
}

std::vector<PreferencesStore::Entry>::const_iterator PreferencesStore::find(std::string_view key) const {
    return const_cast<PreferencesStore*>(this)->find(key);
}

PreferencesStore::Snapshot PreferencesStore::snapshot() const {
    Snapshot out;
    out.reserve(_entries.size());
    for (const auto& entry : _entries) out.emplace_back(entry.key, entry.value);
    return out;
}

const nlohmann::ordered_json* PreferencesStore::get(std::string_view key) {
    const auto found = find(key);
    if (found == _entries.end()) return nullptr;
    if (!found->value.json) {
        // Held expanded from now on, in memory and as what the file holds,
        // so the pointer stays good until the key changes.
        const Held expanded{unpacked(*found->value.packed), nullptr};
        for (auto& [name, value] : _inFile)
            if (value == found->value) value = expanded;
        found->value = expanded;
    }
    return found->value.json.get();
}

QFuture<std::shared_ptr<const nlohmann::ordered_json>> PreferencesStore::read(std::string_view key) {
    using Value = std::shared_ptr<const Json>;
    const auto found = find(key);
    if (found == _entries.end()) return QtFuture::makeReadyFuture(Value());
    if (found->value.json) {
        Value value = found->value.json;
        // The reader has it now: the store's own copy can shrink.
        packWhereWorth(found->key);
        return QtFuture::makeReadyFuture(std::move(value));
    }
    return offLoop<Value>(*QThreadPool::globalInstance(),
                          [packedText = found->value.packed] { return unpacked(*packedText); });
}

void PreferencesStore::packWhereWorth(const std::string& key) {
    const auto found =
        std::find_if(_entries.begin(), _entries.end(), [&](const Entry& entry) { return entry.key == key; });
    if (found == _entries.end() || textSize(found->value) < kPackFrom) return;
    if (std::find(_packing.begin(), _packing.end(), key) != _packing.end()) return;
    const Held value = found->value;
    // Only what the file holds: a change not written yet may still be undone.
    const bool inFile = std::any_of(_inFile.begin(), _inFile.end(),
                                    [&](const auto& held) { return held.first == key && held.second == value; });
    if (!inFile) return;
    _packing.push_back(key);
    QFuture<QByteArray> packing = offLoop<QByteArray>(*QThreadPool::globalInstance(), [json = value.json]() mutable {
        // Let go of the text before the result is handed over.
        const auto text = std::move(json);
        return packed(*text);
    });
    auto* watcher = new QFutureWatcher<QByteArray>(_context.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [this, watcher, key, weak = std::weak_ptr<const Json>(value.json)] {
        watcher->deleteLater();
        std::erase(_packing, key);
        Held value{weak.lock(), nullptr};
        if (!value.json || watcher->future().resultCount() == 0) return;
        // A write under way holds the text, and its end makes that what the
        // file holds: swapped now, the text would stay behind there. That
        // end compresses it again.
        if (_writeDocument && std::any_of(_writeDocument->begin(), _writeDocument->end(), [&](const auto& held) {
                return held.first == key && held.second == value;
            }))
            return;
        const Held small{nullptr, std::make_shared<const QByteArray>(watcher->future().result())};
        const std::size_t freed = textSize(value);
        bool swapped = false;
        // The same value wherever it is still held, so revisions and the
        // undo of a failed write see it unchanged.
        for (Entry& entry : _entries)
            if (entry.key == key && entry.value == value) entry.value = small, swapped = true;
        for (auto& [name, held] : _inFile)
            if (name == key && held == value) held = small;
        // Freed on the pool: a long key list's text is tens of megabytes. A
        // write under way may still hold the text; it lets go when it ends.
        QThreadPool::globalInstance()->start([text = std::move(value.json), freed = swapped ? freed : 0]() mutable {
            text.reset();
            if (freed) heap_trim::releaseFreedMemoryAfter(freed);
        });
    });
    watcher->setFuture(packing);
}

bool PreferencesStore::heldCompressed(std::string_view key) const {
    const auto found = find(key);
    return found != _entries.end() && !found->value.json && found->value.packed;
}

std::uint64_t PreferencesStore::revision(std::string_view key) const {
    const auto found = find(key);
    return found == _entries.end() ? 0 : found->revision;
}

QFuture<void> PreferencesStore::set(std::string_view key, nlohmann::ordered_json value) {
    const Held held{std::make_shared<const Json>(std::move(value)), nullptr};
    if (const auto found = find(key); found != _entries.end()) {
        // A write under way may still hold the old value.
        found->value = held;
        found->revision = nextRevision();
    } else {
        _entries.push_back(Entry{prefixed(key), held, nextRevision()});
    }
    return changed(prefixed(key), held);
}

QFuture<void> PreferencesStore::remove(std::string_view key) {
    if (const auto found = find(key); found != _entries.end()) {
        _entries.erase(found);
        return changed(prefixed(key), Held{});
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> PreferencesStore::changed(std::string key, Held value) {
    ++_changes;
    _pending.push_back(Change{_changes, std::move(key), std::move(value)});
    QPromise<void> promise;
    promise.start();
    QFuture<void> written = promise.future();
    _waiters.emplace_back(_changes, std::move(promise));
    if (!_writeRunning) startWrite();
    return written;
}

void PreferencesStore::startWrite() {
    _writing = _changes;
    _writeRunning = true;
    // The snapshot is what this write holds; the loop goes on changing the
    // entries, never the values they share with it.
    auto promise = std::make_shared<QPromise<QString>>();
    _write = promise->future();
    promise->start();
    auto document = std::make_shared<const Snapshot>(snapshot());
    _writeDocument = document;
    _writer.start([promise, filePath = _filePath, document] {
        promise->addResult(writeDocument(filePath, *document));
        promise->finish();
        // A compressed text was expanded for the write and is gone again.
        const auto compressed = [](const auto& entry) { return entry.second.packed != nullptr; };
        if (std::any_of(document->begin(), document->end(), compressed)) heap_trim::releaseFreedMemory();
    });
    auto* watcher = new QFutureWatcher<QString>(_context.get());
    const std::uint64_t writing = _writing;
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher, writing] {
        watcher->deleteLater();
        // flush() may have taken this write's result already.
        if (_writeRunning && _writing == writing) writeEnded(true);
    });
    watcher->setFuture(_write);
}

void PreferencesStore::writeEnded(bool more) {
    _writeRunning = false;
    const auto document = std::move(_writeDocument);
    settle(_write.result(), document, _writing);
    if (more && _changes > _written) startWrite();
}

void PreferencesStore::settle(const QString& failure, const std::shared_ptr<const Snapshot>& document,
                              std::uint64_t upTo) {
    std::erase_if(_pending, [&](const Change& change) { return change.number <= upTo; });
    if (failure.isEmpty()) {
        _inFile = *document;
        for (const auto& [key, value] : _inFile)
            if (textSize(value) >= kPackFrom) packWhereWorth(key);
    } else {
        logFailure(failure);
        rollBack();
    }
    _written = upTo;
    release(failure);
}

void PreferencesStore::rollBack() {
    std::vector<Entry> entries;
    entries.reserve(_inFile.size() + _pending.size());
    for (const auto& [key, value] : _inFile)
        entries.push_back(Entry{key, value, 0});
    for (const Change& change : _pending) {
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.key == change.key; });
        if (!change.value) {
            if (found != entries.end()) entries.erase(found);
        } else if (found != entries.end()) {
            found->value = change.value;
        } else {
            entries.push_back(Entry{change.key, change.value, 0});
        }
    }
    // A key keeps its revision only where it keeps the very same value.
    for (Entry& entry : entries) {
        const auto now = std::find_if(_entries.begin(), _entries.end(),
                                      [&](const Entry& current) { return current.key == entry.key; });
        entry.revision = now != _entries.end() && now->value == entry.value ? now->revision : nextRevision();
    }
    _entries = std::move(entries);
}

void PreferencesStore::release(const QString& failure) {
    const auto done = std::stable_partition(_waiters.begin(), _waiters.end(),
                                            [&](const auto& waiter) { return waiter.first > _written; });
    for (auto it = done; it != _waiters.end(); ++it) {
        if (!failure.isEmpty())
            it->second.setException(std::make_exception_ptr(
                StoreWriteError("cannot save " + _filePath.toStdString() + ": " + failure.toStdString())));
        it->second.finish();
    }
    _waiters.erase(done, _waiters.end());
}

void PreferencesStore::flush() {
    if (_writeRunning) {
        _write.waitForFinished();
        writeEnded(false);
    }
    if (_changes > _written) {
        auto document = std::make_shared<const Snapshot>(snapshot());
        settle(writeDocument(_filePath, *document), document, _changes);
    }
}

}  // namespace tovra
