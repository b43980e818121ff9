#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/local/preferences_store.h"
#include "tovra_vpn/data/datasources/local/storage_type_error.h"
#include "tovra_vpn/data/datasources/local/readers/stored_value_readers.h"
#include "tovra_vpn/data/datasources/local/store_read_error.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <limits>

namespace tovra {

namespace {

using Json = nlohmann::ordered_json;
namespace readers = stored_value_readers;

// A reader's write-back of a converted value: when it fails, the read still
// gives the value, and the entry keeps its old form until a later read.
QCoro::Task<void> writeBack(QFuture<void> written) {
    try {
        co_await written;
    } catch (const StoreWriteError&) {
        // Logged by the store.
    }
}

}  // namespace

StorageDataSourceImpl::StorageDataSourceImpl(std::optional<QString> directory) : _directory(std::move(directory)) {}

StorageDataSourceImpl::~StorageDataSourceImpl() = default;

QString StorageDataSourceImpl::filePath() const {
    const QString directory =
        _directory ? *_directory : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return directory + "/" + QString::fromUtf8(PreferencesStore::kFileName.data());
}

PreferencesStore& StorageDataSourceImpl::preferences() {
    if (_store) return *_store;
    // Without a folder the path would be "/preferences.json".
    if (QFileInfo(filePath()).path().isEmpty() || QFileInfo(filePath()).path() == "/")
        throw StoreOpenError("no application-support directory");
    try {
        _store = PreferencesStore::open(filePath());
    } catch (const StoreReadError& error) {
        // Most likely a short lock or a permission problem: its content may be
        // the only copy of the keys, so it is neither moved nor written over.
        AppLogger::warning(std::string("Store file cannot be read now, left as it is until the next try: ") +
                               error.what(),
                           "Storage");
        throw;
    } catch (const StoreOpenError& error) {
        moveCorruptStoreAside(error.what());
        // A second failure reaches the caller; the next operation tries again.
        _store = PreferencesStore::open(filePath());
    }
    return *_store;
}

void StorageDataSourceImpl::moveCorruptStoreAside(const std::string& reason) {
    // Kept next to the store rather than deleted: it may be the only copy of
    // the user's keys and token.
    const QString path = filePath();
    if (!QFile::exists(path)) return;
    const QString stem = path + ".unreadable-" + QString::number(QDateTime::currentMSecsSinceEpoch());
    QString aside = stem;
    for (int n = 1; QFileInfo::exists(aside); ++n) aside = stem + "-" + QString::number(n);
    if (QFile::rename(path, aside)) {
        AppLogger::warning("Store file unreadable (" + reason + "), moved aside to " + aside.toStdString(), "Storage");
    } else {
        AppLogger::warning("Store file unreadable (" + reason + ") and could not be moved aside: " + path.toStdString(),
                           "Storage");
    }
}

std::optional<std::string> StorageDataSourceImpl::readString(const std::string& key) {
    const Json* raw = preferences().get(key);
    return raw ? readers::textOf(*raw) : std::nullopt;
}

QCoro::Task<std::optional<std::string>> StorageDataSourceImpl::getString(std::string key) { co_return readString(key); }

QCoro::Task<void> StorageDataSourceImpl::setString(std::string key, std::string value) {
    QFuture<void> written = preferences().set(key, Json(std::move(value)));
    co_await written;
}

QCoro::Task<std::optional<bool>> StorageDataSourceImpl::getBool(std::string key) {
    auto& store = preferences();
    const Json* raw = store.get(key);
    if (!raw) co_return std::nullopt;
    bool convert = false;
    const auto result = readers::boolOf(*raw, convert);
    // From now on the entry has the boolean type.
    if (convert) {
        auto writing = writeBack(store.set(key, Json(*result)));
        co_await std::move(writing);
    }
    co_return result;
}

QCoro::Task<void> StorageDataSourceImpl::setBool(std::string key, bool value) {
    QFuture<void> written = preferences().set(key, Json(value));
    co_await written;
}

QCoro::Task<std::optional<std::int64_t>> StorageDataSourceImpl::getInt(std::string key) {
    const Json* raw = preferences().get(key);
    if (!raw || raw->is_null()) co_return std::nullopt;
    if (raw->is_number_unsigned()) {
        const auto value = raw->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            co_return static_cast<std::int64_t>(value);
    } else if (raw->is_number_integer()) {
        co_return raw->get<std::int64_t>();
    }
    throw StorageTypeError("stored value of \"" + key + "\" is not an integer: " + std::string(raw->type_name()));
}

QCoro::Task<void> StorageDataSourceImpl::setInt(std::string key, std::int64_t value) {
    QFuture<void> written = preferences().set(key, Json(value));
    co_await written;
}

QCoro::Task<std::optional<std::vector<std::string>>> StorageDataSourceImpl::getStringList(std::string key) {
    auto& store = preferences();
    const Json* raw = store.get(key);
    if (!raw) co_return std::nullopt;
    bool convert = false;
    auto list = readers::stringListOf(*raw, convert);
    // From now on the entry is a list of texts.
    if (convert) {
        auto writing = writeBack(store.set(key, Json(*list)));
        co_await std::move(writing);
    }
    co_return list;
}

QCoro::Task<void> StorageDataSourceImpl::setStringList(std::string key, std::vector<std::string> value) {
    QFuture<void> written = preferences().set(key, Json(std::move(value)));
    co_await written;
}

QCoro::Task<std::optional<nlohmann::ordered_json>> StorageDataSourceImpl::getJson(std::string key) {
    co_return readers::jsonObjectOf(readString(key));
}

QCoro::Task<void> StorageDataSourceImpl::setJson(std::string key, nlohmann::ordered_json object) {
    QFuture<void> written = preferences().set(key, Json(readers::compact(object)));
    co_await written;
}

QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> StorageDataSourceImpl::getJsonList(std::string key) {
    co_return readers::jsonObjectListOf(readString(key));
}

QCoro::Task<void> StorageDataSourceImpl::setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) {
    QFuture<void> written = preferences().set(key, Json(readers::compact(Json(std::move(objects)))));
    co_await written;
}

QCoro::Task<void> StorageDataSourceImpl::remove(std::string key) {
    QFuture<void> written = preferences().remove(key);
    co_await written;
}

std::optional<std::uint64_t> StorageDataSourceImpl::revision(const std::string& key) {
    try {
        return preferences().revision(key);
    } catch (const std::exception&) {
        // The read that follows meets the same failure and reports it.
        return std::nullopt;
    }
}

}  // namespace tovra
