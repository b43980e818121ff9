#include "connection/standalone_config_sync.h"

#include "entities/connect_mode.h"
#include "platform/error_text.h"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra {

namespace {
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}
}  // namespace

std::string StandaloneConfigSync::signatureOf(const VpnKey& key) const {
    const auto split = _context.splitTunnelingConfigBuilder();
    std::vector<std::string> servers;
    for (const auto& server : key.vlessStatics()) {
        servers.push_back(server.tag() + "~" + server.staticLink() + "~" +
                          (server.autoPriority() ? std::to_string(*server.autoPriority()) : std::string()));
    }
    const auto pin = EngineContext::manualLocation(key);
    const std::vector<std::string> parts = {
        key.id(),
        key.overrideSni(),
        joined(servers, ","),
        pin ? pin->tag() : std::string(),
        tovra::toString(_context.state().connectMode()),
        split.isActive() ? "true" : "false",
        split.viaTunnel() ? "true" : "false",
        joined(split.apps(), ","),
        joined(split.domains(), ","),
    };
    return joined(parts, "|");
}

QCoro::Task<void> StandaloneConfigSync::sync() {
    const auto key = _context.keyStore.defaultKey();
    // A key none of whose servers Xray takes counts as a key without servers.
    if (!key || !EngineContext::hasUsableServer(*key)) co_return;
    if (key->reissuedAt()) {
        co_await handOver("reissued:" + key->id(), true);
    } else {
        co_await handOver(signatureOf(*key), false);
    }
}

QCoro::Task<void> StandaloneConfigSync::handOver(std::string signature, bool withdraw) {
    if (signature == _signature) co_return;
    const auto alive = _context.lifetime.token();
    // Set before the hand-over, forgotten when it fails so the next sync retries.
    _signature = std::move(signature);
    std::exception_ptr failure;
    try {
        // Two plain awaits: g++ 12 mishandles a conditional of tasks inside co_await.
        if (withdraw) {
            co_await _context.vpnService.removeStandaloneConfig();
        } else {
            co_await _context.vpnService.saveStandaloneConfig();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !alive) co_return;
    _signature.reset();
    _context.logger.warning(std::string(withdraw ? "Не удалось убрать конфигурацию перевыпущенного ключа: "
                                                 : "Не удалось сохранить конфигурацию default-ключа: ") +
                            errorText(failure));
}

}  // namespace tovra
