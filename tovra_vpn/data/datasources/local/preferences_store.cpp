#include "tovra_vpn/data/datasources/local/preferences_store.h"

#include "tovra_vpn/core/utils/app_logger.h"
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

namespace tovra {

namespace {

std::string prefixed(std::string_view key) { return std::string(PreferencesStore::kKeyPrefix) + std::string(key); }

using Json = nlohmann::ordered_json;

std::uint64_t nextRevision() {
    static std::atomic<std::uint64_t> last = 0;
    return ++last;
}

// Byte for byte what dumping the whole document as one compact object gives.
std::string documentText(const PreferencesStore::Snapshot& entries) {
    // Invalid UTF-8 in a value is replaced rather than failing the whole write.
    const auto dump = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
    std::string text = "{";
    for (const auto& [key, value] : entries) {
        if (text.size() > 1) text += ',';
        text += dump(Json(key));
        text += ':';
        text += dump(*value);
    }
    text += '}';
    return text;
}

// Runs on the writer thread: values only. Gives why the write failed, or
// nothing.
QString writeDocument(const QString& filePath, const PreferencesStore::Snapshot& entries) {
    const QString directory = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(directory)) return "cannot create " + directory;
    const std::string text = documentText(entries);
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
    AppLogger::warning("Store write failed, the change is undone: " + why.toStdString(), "Storage");
}

}  // namespace

PreferencesStore::PreferencesStore(QString filePath, nlohmann::ordered_json document)
    : _filePath(std::move(filePath)) {
    const std::uint64_t opened = nextRevision();
    _entries.reserve(document.size());
    for (auto it = document.begin(); it != document.end(); ++it)
        _entries.push_back(Entry{it.key(), std::make_shared<const Json>(std::move(it.value())), opened});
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

void PreferencesStore::removeSaveLeftovers(const QString& filePath) {
    // A save killed before its rename leaves its copy under a name of its
    // own; it may hold a token signed out since.
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();
    QDir directory = info.absoluteDir();
    const QStringList names = directory.entryList({fileName + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        if (isSaveLeftover(name, fileName) && !directory.remove(name))
            AppLogger::warning("Store: cannot remove a leftover of an interrupted save: " + name.toStdString(),
                               "Storage");
    }
}

std::unique_ptr<PreferencesStore> PreferencesStore::open(const QString& filePath) {
    removeSaveLeftovers(filePath);
    auto empty = [&] {
        return std::unique_ptr<PreferencesStore>(new PreferencesStore(filePath, nlohmann::ordered_json::object()));
    };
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
    return std::unique_ptr<PreferencesStore>(new PreferencesStore(filePath, std::move(document)));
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

const nlohmann::ordered_json* PreferencesStore::get(std::string_view key) const {
    const auto found = find(key);
    return found == _entries.end() ? nullptr : found->value.get();
}

std::uint64_t PreferencesStore::revision(std::string_view key) const {
    const auto found = find(key);
    return found == _entries.end() ? 0 : found->revision;
}

QFuture<void> PreferencesStore::set(std::string_view key, nlohmann::ordered_json value) {
    auto held = std::make_shared<const Json>(std::move(value));
    if (const auto found = find(key); found != _entries.end()) {
        // A write under way may still hold the old value.
        found->value = held;
        found->revision = nextRevision();
    } else {
        _entries.push_back(Entry{prefixed(key), held, nextRevision()});
    }
    return changed(prefixed(key), std::move(held));
}

QFuture<void> PreferencesStore::remove(std::string_view key) {
    if (const auto found = find(key); found != _entries.end()) {
        _entries.erase(found);
        return changed(prefixed(key), nullptr);
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> PreferencesStore::changed(std::string key, std::shared_ptr<const nlohmann::ordered_json> value) {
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
