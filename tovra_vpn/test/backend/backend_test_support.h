#pragma once

#include "tovra_vpn/data/datasources/remote/backend_config.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::test {

// The application secret every backend test runs with.
inline constexpr const char* kTestAppSecret = "TestAppSecret0123456789abcdefghijklmnopq";

// Account tokens and key links in these tests carry these marks, so the log
// scan can find them.
inline constexpr const char* kTokenMark = "acct-token-";
inline constexpr const char* kLinkMark = "vless://";

// Puts `config` in place of the configured backend for one scope.
class BackendConfigScope {
public:
    explicit BackendConfigScope(BackendConfig config) { BackendConfig::setOverride(std::move(config)); }
    ~BackendConfigScope() { BackendConfig::setOverride(std::nullopt); }
    BackendConfigScope(const BackendConfigScope&) = delete;
    BackendConfigScope& operator=(const BackendConfigScope&) = delete;
};

// app.log of this test process from the last startLogSection() on.
std::string logText();
// Later log queries see only what is written from now on.
void startLogSection();
// Whether an entry at `level` ("INFO", "WARN", ...) with `tag` holds `text`.
bool logHas(std::string_view level, std::string_view tag, std::string_view text);
// How many entries at `level` with `tag` hold `text`.
int logCount(std::string_view level, std::string_view tag, std::string_view text);

// Entries above DEBUG that hold the secret, an account token or a key link.
std::vector<std::string> leakedEntries(const std::string& log, const std::vector<std::string>& secrets);

}  // namespace tovra::test
