#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/backend_config.h"
#include "standin_process.h"

#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovra::test {

// A VLESS link of server n; `query` adds query items ("x-tovra-reissue=1").
std::string vlessLink(int n, const std::string& query = "", const std::string& user = "");
// Links one per line.
std::string body(const std::vector<std::string>& links);

// A real store in a temporary folder whose next write of one key can be
// held back until the test lets it through, to line up overlapping changes.
class HoldingStore final : public StorageDataSource {
public:
    HoldingStore();

    // The next setJsonList or setString of `key` waits until releaseWrite().
    void holdNextWrite(std::string key);
    bool writeHeld() const { return _held != nullptr; }
    void releaseWrite();
    // The next getString or getStringList of `key` waits until releaseRead().
    void holdNextRead(std::string key);
    bool readHeld() const { return _heldRead != nullptr; }
    void releaseRead();
    // How many times a key was written.
    int writes(const std::string& key) const;
    StorageDataSourceImpl& real() { return _real; }

    QCoro::Task<std::optional<std::string>> getString(std::string key) override;
    QCoro::Task<void> setString(std::string key, std::string value) override;
    QCoro::Task<std::optional<bool>> getBool(std::string key) override;
    QCoro::Task<void> setBool(std::string key, bool value) override;
    QCoro::Task<std::optional<std::int64_t>> getInt(std::string key) override;
    QCoro::Task<void> setInt(std::string key, std::int64_t value) override;
    QCoro::Task<std::optional<std::vector<std::string>>> getStringList(std::string key) override;
    QCoro::Task<void> setStringList(std::string key, std::vector<std::string> value) override;
    QCoro::Task<std::optional<nlohmann::ordered_json>> getJson(std::string key) override;
    QCoro::Task<void> setJson(std::string key, nlohmann::ordered_json object) override;
    QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> getJsonList(std::string key) override;
    QCoro::Task<void> setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) override;
    QCoro::Task<void> remove(std::string key) override;

private:
    struct Hold {
        std::coroutine_handle<> handle;
        bool released = false;
    };
    QCoro::Task<void> maybeHold(const std::string& key);
    static QCoro::Task<void> wait(std::shared_ptr<Hold> hold);
    static void release(std::shared_ptr<Hold>& slot);

    QTemporaryDir _dir;
    StorageDataSourceImpl _real;
    std::string _holdKey;
    std::shared_ptr<Hold> _held;
    std::string _holdReadKey;
    std::shared_ptr<Hold> _heldRead;
    std::map<std::string, int> _writes;
};

// The stand-in with three addresses as the service's subscription hosts
// (127.0.0.1 to 127.0.0.3) and a fourth (127.0.0.4) that is not one.
BackendConfig subscriptionConfig(const StandinProcess& server);
// A subscription link on one of the stand-in's addresses.
std::string subscriptionUrl(const StandinProcess& server, const std::string& path, const std::string& host = "127.0.0.1");
// A route answering GET `path` (on `host` only, when given).
Json subscriptionRoute(const std::string& path, Json answers, const std::string& host = "");
Json bodyAnswer(const std::string& text, int status = 200);

}  // namespace tovra::test
