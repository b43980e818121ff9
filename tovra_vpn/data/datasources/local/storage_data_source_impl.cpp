#include "data/datasources/local/storage_data_source_impl.h"

#include "core/utils/app_logger.h"
#include "data/datasources/local/bounded_json.h"
#include "data/datasources/local/preferences_store.h"
#include "data/datasources/local/storage_type_error.h"
#include "data/datasources/local/store_open_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <limits>

namespace tovra {

namespace {

using Json = nlohmann::ordered_json;

std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A stored scalar's text: a boolean "true"/"false", a number in decimal.
std::optional<std::string> textForm(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() || value.is_null()) return std::nullopt;
    return dumpCompact(value);
}

std::string itemText(const Json& item) { return item.is_string() ? item.get<std::string>() : dumpCompact(item); }

std::vector<std::string> itemTexts(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(itemText(item));
    return out;
}

std::vector<std::string> splitLoose(const std::string& text) {
    std::vector<std::string> out;
    const QStringList parts = QString::fromStdString(text).split(QRegularExpression("[,\n]"));
    for (const QString& part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) out.push_back(trimmed.toStdString());
    }
    return out;
}

std::optional<Json> parse(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto decoded = parseBoundedJson(*text);
    if (decoded.is_discarded()) return std::nullopt;
    return decoded;
}

}  // namespace

StorageDataSourceImpl::StorageDataSourceImpl(std::optional<QString> directory) : m_directory(std::move(directory)) {}

StorageDataSourceImpl::~StorageDataSourceImpl() = default;

QString StorageDataSourceImpl::filePath() const {
    const QString directory =
        m_directory ? *m_directory : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return directory + "/" + QString::fromUtf8(PreferencesStore::kFileName.data());
}

PreferencesStore& StorageDataSourceImpl::preferences() {
    if (m_store) return *m_store;
    // Without a folder the path would be "/preferences.json".
    if (QFileInfo(filePath()).path().isEmpty() || QFileInfo(filePath()).path() == "/")
        throw StoreOpenError("no application-support directory");
    try {
        m_store = PreferencesStore::open(filePath());
    } catch (const std::exception&) {
        moveUnreadableStoreAside();
        // A second failure reaches the caller; the next operation tries again.
        m_store = PreferencesStore::open(filePath());
    }
    return *m_store;
}

void StorageDataSourceImpl::moveUnreadableStoreAside() {
    // Kept next to the store rather than deleted: it may be the only copy of
    // the user's keys and token.
    const QString path = filePath();
    if (!QFile::exists(path)) return;
    const QString aside = path + ".unreadable-" + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (QFile::rename(path, aside)) {
        AppLogger::warning("Store file unreadable, moved aside to " + aside.toStdString(), "Storage");
    } else {
        AppLogger::warning("Store file unreadable and could not be moved aside: " + path.toStdString(), "Storage");
    }
}

std::optional<std::string> StorageDataSourceImpl::readString(const std::string& key) {
    const Json* raw = preferences().get(key);
    return raw ? textForm(*raw) : std::nullopt;
}

QCoro::Task<std::optional<std::string>> StorageDataSourceImpl::getString(std::string key) { co_return readString(key); }

QCoro::Task<void> StorageDataSourceImpl::setString(std::string key, std::string value) {
    preferences().set(key, Json(std::move(value)));
    co_return;
}

QCoro::Task<std::optional<bool>> StorageDataSourceImpl::getBool(std::string key) {
    auto& store = preferences();
    const Json* raw = store.get(key);
    if (!raw) co_return std::nullopt;
    if (raw->is_boolean()) co_return raw->get<bool>();
    std::optional<bool> result;
    if (raw->is_string()) {
        const QString text = QString::fromStdString(raw->get<std::string>()).trimmed().toLower();
        if (text == "true" || text == "1") result = true;
        if (text == "false" || text == "0") result = false;
    } else if (raw->is_number_integer()) {
        result = !(raw->is_number_unsigned() ? raw->get<std::uint64_t>() == 0 : raw->get<std::int64_t>() == 0);
    }
    // From now on the entry has the boolean type.
    if (result) store.set(key, Json(*result));
    co_return result;
}

QCoro::Task<void> StorageDataSourceImpl::setBool(std::string key, bool value) {
    preferences().set(key, Json(value));
    co_return;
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
    preferences().set(key, Json(value));
    co_return;
}

QCoro::Task<std::optional<std::vector<std::string>>> StorageDataSourceImpl::getStringList(std::string key) {
    auto& store = preferences();
    const Json* raw = store.get(key);
    if (!raw) co_return std::nullopt;
    if (raw->is_array()) co_return itemTexts(*raw);
    if (!raw->is_string()) co_return std::nullopt;
    const std::string text = raw->get<std::string>();
    const auto decoded = parseBoundedJson(text);
    std::vector<std::string> list;
    if (decoded.is_discarded()) {
        list = splitLoose(text);
    } else if (decoded.is_array()) {
        list = itemTexts(decoded);
    } else {
        list = {text};
    }
    // From now on the entry is a list of texts.
    store.set(key, Json(list));
    co_return list;
}

QCoro::Task<void> StorageDataSourceImpl::setStringList(std::string key, std::vector<std::string> value) {
    preferences().set(key, Json(std::move(value)));
    co_return;
}

QCoro::Task<std::optional<nlohmann::ordered_json>> StorageDataSourceImpl::getJson(std::string key) {
    auto decoded = parse(readString(key));
    if (!decoded || !decoded->is_object()) co_return std::nullopt;
    co_return std::move(*decoded);
}

QCoro::Task<void> StorageDataSourceImpl::setJson(std::string key, nlohmann::ordered_json object) {
    preferences().set(key, Json(dumpCompact(object)));
    co_return;
}

QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> StorageDataSourceImpl::getJsonList(std::string key) {
    auto decoded = parse(readString(key));
    if (!decoded || !decoded->is_array()) co_return std::nullopt;
    std::vector<Json> objects;
    for (auto& item : *decoded) {
        if (!item.is_object()) co_return std::nullopt;
        objects.push_back(std::move(item));
    }
    co_return objects;
}

QCoro::Task<void> StorageDataSourceImpl::setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) {
    preferences().set(key, Json(dumpCompact(Json(std::move(objects)))));
    co_return;
}

QCoro::Task<void> StorageDataSourceImpl::remove(std::string key) {
    preferences().remove(key);
    co_return;
}

}  // namespace tovra
