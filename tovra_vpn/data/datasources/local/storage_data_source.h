#pragma once

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The persistent key-value store under every repository. Keys match exactly.
// Readers give nothing for a value of another type, except getInt, which
// throws StorageTypeError; the tolerant readers convert and write back.
class StorageDataSource {
public:
    virtual ~StorageDataSource() = default;

    virtual QCoro::Task<std::optional<std::string>> getString(std::string key) = 0;
    virtual QCoro::Task<void> setString(std::string key, std::string value) = 0;
    virtual QCoro::Task<std::optional<bool>> getBool(std::string key) = 0;
    virtual QCoro::Task<void> setBool(std::string key, bool value) = 0;
    virtual QCoro::Task<std::optional<std::int64_t>> getInt(std::string key) = 0;
    virtual QCoro::Task<void> setInt(std::string key, std::int64_t value) = 0;
    virtual QCoro::Task<std::optional<std::vector<std::string>>> getStringList(std::string key) = 0;
    virtual QCoro::Task<void> setStringList(std::string key, std::vector<std::string> value) = 0;
    // A JSON object stored as compact text.
    virtual QCoro::Task<std::optional<nlohmann::ordered_json>> getJson(std::string key) = 0;
    virtual QCoro::Task<void> setJson(std::string key, nlohmann::ordered_json object) = 0;
    // A list of JSON objects stored as compact text; one non-object makes it nothing.
    virtual QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> getJsonList(std::string key) = 0;
    virtual QCoro::Task<void> setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) = 0;
    virtual QCoro::Task<void> remove(std::string key) = 0;
    // A number that changes with every change of the key's value (by anyone)
    // and never comes back, so a reader can tell "unchanged since I read it"
    // without reading it; nothing when this store does not count changes.
    virtual std::optional<std::uint64_t> revision(const std::string& key) {
        (void)key;
        return std::nullopt;
    }
};

}  // namespace tovra
