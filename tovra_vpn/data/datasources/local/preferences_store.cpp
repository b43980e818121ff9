#include "tovra_vpn/data/datasources/local/preferences_store.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/local/bounded_json.h"
#include "tovra_vpn/data/datasources/local/store_read_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tovra {

namespace {

std::string prefixed(std::string_view key) { return std::string(PreferencesStore::kKeyPrefix) + std::string(key); }

}  // namespace

PreferencesStore::PreferencesStore(QString filePath, nlohmann::ordered_json document)
    : _filePath(std::move(filePath)), _document(std::move(document)) {}

std::unique_ptr<PreferencesStore> PreferencesStore::open(const QString& filePath) {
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

const nlohmann::ordered_json* PreferencesStore::get(std::string_view key) const {
    const auto found = _document.find(prefixed(key));
    return found == _document.end() ? nullptr : &*found;
}

void PreferencesStore::set(std::string_view key, nlohmann::ordered_json value) {
    _document[prefixed(key)] = std::move(value);
    persist();
}

void PreferencesStore::remove(std::string_view key) {
    if (_document.erase(prefixed(key)) > 0) persist();
}

void PreferencesStore::persist() const {
    const auto fail = [&](const QString& why) {
        AppLogger::warning("Store write failed, the change is kept in memory only: " + why.toStdString(), "Storage");
    };
    const QString directory = QFileInfo(_filePath).absolutePath();
    if (!QDir().mkpath(directory)) return fail("cannot create " + directory);
    // Invalid UTF-8 in a value is replaced rather than failing the whole write.
    const std::string text = _document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    // Keys links and the account token live here.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QSaveFile commits even when its buffered data failed to reach the disk,
    // so the flush is checked before the commit.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        file.commit();
        return fail(why);
    }
    if (!file.commit()) return fail(file.errorString());
}

}  // namespace tovra
