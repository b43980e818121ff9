#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tovra {

// The key-value file under the store: one JSON object, each of our keys
// written with a fixed prefix; entries without it are kept but not ours.
// Every change rewrites the whole file atomically, readable by the owner only.
class PreferencesStore {
public:
    // Neither may change: existing installations keep their data under them.
    static constexpr std::string_view kFileName = "preferences.json";
    static constexpr std::string_view kKeyPrefix = "tovra.";

    // A missing or empty file gives an empty store; a file that cannot be
    // read throws StoreReadError, one whose content is not a JSON object
    // throws StoreOpenError.
    static std::unique_ptr<PreferencesStore> open(const QString& filePath);

    // The stored value, or null when the key is absent.
    const nlohmann::ordered_json* get(std::string_view key) const;
    // Changes memory at once, then rewrites the file; a failed write is
    // logged and the value stays in memory.
    void set(std::string_view key, nlohmann::ordered_json value);
    void remove(std::string_view key);

    const QString& filePath() const { return _filePath; }

private:
    PreferencesStore(QString filePath, nlohmann::ordered_json document);
    void persist() const;

    QString _filePath;
    nlohmann::ordered_json _document;
};

}  // namespace tovra
