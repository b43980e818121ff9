#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "async/off_loop.h"
#include "tovra_vpn/data/datasources/local/preferences_store.h"
#include "tovra_vpn/data/datasources/local/storage_type_error.h"
#include "tovra_vpn/data/datasources/local/readers/stored_value_readers.h"
#include "tovra_vpn/data/datasources/local/store_read_error.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"

#include "tovra_vpn/core/utils/heap_trim.h"

#include <QCoroFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>
#include <limits>
#include <vector>

namespace tovra {

namespace {

using Json = nlohmann::ordered_json;
namespace readers = stored_value_readers;

// A reader's write-back of a converted value, unless the entry has changed
// since it was read: when it fails, the read still gives the value, and the
// entry keeps its old form until a later read.
QCoro::Task<void> writeBack(PreferencesStore* store, std::string key, std::shared_ptr<const Json> read, Json value) {
    if (!store) co_return;
    QFuture<std::shared_ptr<const Json>> now = store->read(key);
    if (!now.isFinished() || now.result() != read) co_return;
    QFuture<void> written = store->set(key, std::move(value));
    try {
        co_await written;
    } catch (const StoreWriteError&) {
        // Logged by the store.
    }
}

// Reads the file off the loop: values only. A file that is not a JSON
// object is moved aside and the store starts empty; what is to be logged
// comes back with the document, for the loop to log.
struct LoadOutcome {
    std::optional<Json> document;
    std::exception_ptr error;
    std::vector<std::string> warnings;
};

QString movedAside(const QString& path, const std::string& reason, std::vector<std::string>& warnings) {
    // Kept next to the store rather than deleted: it may be the only copy of
    // the user's keys and token.
    if (!QFile::exists(path)) return {};
    const QString stem = path + ".unreadable-" + QString::number(QDateTime::currentMSecsSinceEpoch());
    QString aside = stem;
    for (int n = 1; QFileInfo::exists(aside); ++n) aside = stem + "-" + QString::number(n);
    if (QFile::rename(path, aside)) {
        warnings.push_back("Store file unreadable (" + reason + "), moved aside to " + aside.toStdString());
        return aside;
    }
    warnings.push_back("Store file unreadable (" + reason + ") and could not be moved aside: " + path.toStdString());
    return {};
}

LoadOutcome loadFile(const QString& path) {
    LoadOutcome out;
    try {
        try {
            out.document = PreferencesStore::load(path, &out.warnings);
        } catch (const StoreReadError& error) {
            // Most likely a short lock or a permission problem: its content may
            // be the only copy of the keys, so it is neither moved nor written
            // over.
            out.warnings.push_back(
                std::string("Store file cannot be read now, left as it is until the next try: ") + error.what());
            throw;
        } catch (const StoreOpenError& error) {
            movedAside(path, error.what(), out.warnings);
            // A second failure reaches the caller; the next operation tries again.
            out.document = PreferencesStore::load(path, &out.warnings);
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    // The file's text and the parser's scratch are gone by now.
    heap_trim::releaseFreedMemory();
    return out;
}

}  // namespace

struct StorageDataSourceImpl::Loading {
    std::uint64_t revision = 0;
    QFuture<std::shared_ptr<LoadOutcome>> outcome;
    // Operations waiting for the load, in the order they were asked.
    std::deque<std::coroutine_handle<>> waiters;
    std::exception_ptr error;
    bool done = false;
};

struct StorageDataSourceImpl::LoadWait {
    std::shared_ptr<Loading> loading;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const { loading->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

StorageDataSourceImpl::StorageDataSourceImpl(std::optional<QString> directory) : _directory(std::move(directory)) {}

StorageDataSourceImpl::~StorageDataSourceImpl() {
    // What was asked before the store goes still happens: the load is taken
    // in and every waiting operation has its turn (its changes are written
    // when the store goes). Gone while the finished load resumes its
    // waiters, the ones not resumed yet have their turn here, and the
    // watcher, which is delivering that end right now, goes once it is done.
    if (_handingBack) {
        _context.release()->deleteLater();
    } else {
        _context.reset();
    }
    if (!_loading) return;
    const std::shared_ptr<Loading> loading = _loading;
    if (!loading->done) {
        loading->outcome.waitForFinished();
        loaded(loading);
    } else {
        handBack(loading);
    }
}

QString StorageDataSourceImpl::filePath() const {
    const QString directory =
        _directory ? *_directory : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return directory + "/" + QString::fromUtf8(PreferencesStore::kFileName.data());
}

void StorageDataSourceImpl::startLoad() {
    // Without a folder the path would be "/preferences.json".
    if (QFileInfo(filePath()).path().isEmpty() || QFileInfo(filePath()).path() == "/")
        throw StoreOpenError("no application-support directory");
    auto loading = std::make_shared<Loading>();
    loading->revision = PreferencesStore::reserveRevision();
    auto promise = std::make_shared<QPromise<std::shared_ptr<LoadOutcome>>>();
    loading->outcome = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path = filePath()] {
        promise->addResult(std::make_shared<LoadOutcome>(loadFile(path)));
        promise->finish();
    });
    auto* watcher = new QFutureWatcher<std::shared_ptr<LoadOutcome>>(_context.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher, loading] {
        watcher->deleteLater();
        if (!loading->done) loaded(loading);
    });
    watcher->setFuture(loading->outcome);
    _loading = std::move(loading);
}

void StorageDataSourceImpl::loaded(std::shared_ptr<Loading> loading) {
    loading->done = true;
    const std::shared_ptr<LoadOutcome> outcome = loading->outcome.result();
    for (const auto& warning : outcome->warnings) AppLogger::warning(warning, "Storage");
    if (outcome->document) {
        _store = PreferencesStore::fromDocument(filePath(), std::move(*outcome->document), loading->revision);
    } else {
        loading->error = outcome->error;
    }
    handBack(std::move(loading));
}

void StorageDataSourceImpl::handBack(std::shared_ptr<Loading> loading) {
    // Each waiting operation runs to its next wait, in the order asked; one
    // asked meanwhile queues behind them. A waiter may let go of the last use
    // of this data source: its destructor then resumes the rest, and nothing
    // of it may be touched here any more.
    const Lifetime::Token alive = _lifetime.token();
    _handingBack = true;
    while (!loading->waiters.empty()) {
        const std::coroutine_handle<> waiter = loading->waiters.front();
        loading->waiters.pop_front();
        waiter.resume();
        if (!alive) return;
    }
    _handingBack = false;
    if (_loading == loading) _loading.reset();
    _changedWhileLoading.clear();
}

QCoro::Task<PreferencesStore*> StorageDataSourceImpl::preferences() {
    if (_store && !_loading) co_return _store.get();
    if (!_loading) startLoad();
    const std::shared_ptr<Loading> loading = _loading;
    // Named: g++ 12 destroys a temporary awaiter of the co_await's own
    // full-expression twice.
    LoadWait wait{loading};
    co_await wait;
    if (loading->error) std::rethrow_exception(loading->error);
    co_return _store.get();
}

void StorageDataSourceImpl::changing(const std::string& key) {
    if (_loading) _changedWhileLoading.insert(key);
}

QCoro::Task<std::shared_ptr<const Json>> StorageDataSourceImpl::value(std::string key) {
    PreferencesStore* store = co_await preferences();
    QFuture<std::shared_ptr<const Json>> reading = store->read(key);
    std::shared_ptr<const Json> value = co_await reading;
    co_return value;
}

QCoro::Task<std::optional<std::string>> StorageDataSourceImpl::readString(std::string key) {
    const std::shared_ptr<const Json> raw = co_await value(std::move(key));
    if (!raw) co_return std::nullopt;
    if (!raw->is_string() || raw->get_ref<const std::string&>().size() < PreferencesStore::kPackFrom)
        co_return readers::textOf(*raw);
    // A long text is copied out off the loop (offLoop hands it back without
    // another copy); the value is shared, never changed.
    auto copy = [raw]() mutable {
        const auto held = std::move(raw);
        std::optional<std::string> text = readers::textOf(*held);
        heap_trim::releaseFreedMemory();
        return text;
    };
    auto copying = offLoop(std::move(copy));
    std::optional<std::string> text = co_await std::move(copying);
    co_return text;
}

QCoro::Task<std::optional<std::string>> StorageDataSourceImpl::getString(std::string key) {
    std::optional<std::string> text = co_await readString(std::move(key));
    co_return text;
}

QCoro::Task<void> StorageDataSourceImpl::setString(std::string key, std::string value) {
    changing(key);
    PreferencesStore* store = co_await preferences();
    QFuture<void> written = store->set(key, Json(std::move(value)));
    co_await written;
}

QCoro::Task<std::optional<bool>> StorageDataSourceImpl::getBool(std::string key) {
    const Lifetime::Token alive = _lifetime.token();
    const std::shared_ptr<const Json> raw = co_await value(key);
    if (!raw) co_return std::nullopt;
    bool convert = false;
    const auto result = readers::boolOf(*raw, convert);
    // From now on the entry has the boolean type; a store gone meanwhile
    // keeps the old form.
    if (convert && alive) {
        auto writing = writeBack(_store.get(), key, raw, Json(*result));
        co_await std::move(writing);
    }
    co_return result;
}

QCoro::Task<void> StorageDataSourceImpl::setBool(std::string key, bool value) {
    changing(key);
    PreferencesStore* store = co_await preferences();
    QFuture<void> written = store->set(key, Json(value));
    co_await written;
}

QCoro::Task<std::optional<std::int64_t>> StorageDataSourceImpl::getInt(std::string key) {
    const std::shared_ptr<const Json> raw = co_await value(key);
    if (!raw || raw->is_null()) co_return std::nullopt;
    if (raw->is_number_unsigned()) {
        const auto number = raw->get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            co_return static_cast<std::int64_t>(number);
    } else if (raw->is_number_integer()) {
        co_return raw->get<std::int64_t>();
    }
    throw StorageTypeError("stored value of \"" + key + "\" is not an integer: " + std::string(raw->type_name()));
}

QCoro::Task<void> StorageDataSourceImpl::setInt(std::string key, std::int64_t value) {
    changing(key);
    PreferencesStore* store = co_await preferences();
    QFuture<void> written = store->set(key, Json(value));
    co_await written;
}

QCoro::Task<std::optional<std::vector<std::string>>> StorageDataSourceImpl::getStringList(std::string key) {
    const Lifetime::Token alive = _lifetime.token();
    const std::shared_ptr<const Json> raw = co_await value(key);
    if (!raw) co_return std::nullopt;
    bool convert = false;
    auto list = readers::stringListOf(*raw, convert);
    // From now on the entry is a list of texts (unless the store went meanwhile).
    if (convert && alive) {
        auto writing = writeBack(_store.get(), key, raw, Json(*list));
        co_await std::move(writing);
    }
    co_return list;
}

QCoro::Task<void> StorageDataSourceImpl::setStringList(std::string key, std::vector<std::string> value) {
    changing(key);
    PreferencesStore* store = co_await preferences();
    QFuture<void> written = store->set(key, Json(std::move(value)));
    co_await written;
}

QCoro::Task<std::optional<nlohmann::ordered_json>> StorageDataSourceImpl::getJson(std::string key) {
    const std::optional<std::string> text = co_await readString(std::move(key));
    co_return readers::jsonObjectOf(text);
}

QCoro::Task<void> StorageDataSourceImpl::setJson(std::string key, nlohmann::ordered_json object) {
    changing(key);
    PreferencesStore* store = co_await preferences();
    QFuture<void> written = store->set(key, Json(readers::compact(object)));
    co_await written;
}

QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> StorageDataSourceImpl::getJsonList(std::string key) {
    const std::optional<std::string> text = co_await readString(std::move(key));
    co_return readers::jsonObjectListOf(text);
}

QCoro::Task<void> StorageDataSourceImpl::setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) {
    changing(key);
    PreferencesStore* store = co_await preferences();
    QFuture<void> written = store->set(key, Json(readers::compact(Json(std::move(objects)))));
    co_await written;
}

QCoro::Task<void> StorageDataSourceImpl::remove(std::string key) {
    changing(key);
    PreferencesStore* store = co_await preferences();
    QFuture<void> written = store->remove(key);
    co_await written;
}

std::optional<std::uint64_t> StorageDataSourceImpl::revision(const std::string& key) {
    try {
        // Asking is reading: the load starts here, and every value it brings
        // gets the revision taken now, unless changed before it lands.
        if (!_store && !_loading) startLoad();
        if (_loading && _changedWhileLoading.contains(key)) return std::nullopt;
        if (_loading && !_loading->done) return _loading->revision;
        // Loaded, also while the landed load still resumes its waiters.
        if (!_store) return std::nullopt;
        return _store->revision(key);
    } catch (const std::exception&) {
        // The read that follows meets the same failure and reports it.
        return std::nullopt;
    }
}

}  // namespace tovra
