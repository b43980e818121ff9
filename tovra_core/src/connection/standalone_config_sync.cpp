#include "connection/standalone_config_sync.h"

#include "entities/connect_mode.h"
#include "platform/error_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra {

namespace {

// Feeds a text to a digest piece by piece, as if it were one string.
class DigestText {
public:
    DigestText& operator<<(std::string_view text) {
        _hash.addData(QByteArrayView(text.data(), qsizetype(text.size())));
        return *this;
    }
    // Items with `separator` between them.
    template <typename List, typename Item>
    DigestText& joined(const List& items, std::string_view separator, Item item) {
        bool first = true;
        for (const auto& each : items) {
            if (!first) *this << separator;
            first = false;
            item(*this, each);
        }
        return *this;
    }
    std::string result() const {
        const QByteArray bytes = _hash.result();
        return std::string(bytes.constData(), std::size_t(bytes.size()));
    }

private:
    QCryptographicHash _hash{QCryptographicHash::Sha256};
};

}  // namespace

std::string StandaloneConfigSync::digestOf(const std::string& text) { return (DigestText() << text).result(); }

// The digest of "id|sni|servers|pin|mode|split|via|apps|domains", servers
// as "tag~link~priority" joined by ",".
std::string StandaloneConfigSync::signatureOf(const VpnKey& key) const {
    const auto split = _context.splitTunnelingConfigBuilder();
    const auto pin = EngineContext::manualLocation(key);
    const auto text = [](DigestText& out, const std::string& item) { out << item; };
    DigestText out;
    out << key.id() << "|" << key.overrideSni() << "|";
    out.joined(key.vlessStatics(), ",", [](DigestText& to, const VlessStatic& server) {
        to << server.tag() << "~" << server.staticLink() << "~"
           << (server.autoPriority() ? std::to_string(*server.autoPriority()) : std::string());
    });
    out << "|" << (pin ? pin->tag() : std::string()) << "|" << tovra::toString(_context.state().connectMode()) << "|"
        << (split.isActive() ? "true" : "false") << "|" << (split.viaTunnel() ? "true" : "false") << "|";
    out.joined(split.apps(), ",", text);
    out << "|";
    out.joined(split.domains(), ",", text);
    return out.result();
}

QCoro::Task<void> StandaloneConfigSync::sync() {
    const auto key = _context.keyStore.defaultKey();
    // A key none of whose servers Xray takes counts as a key without servers.
    if (!key || !EngineContext::hasUsableServer(*key)) co_return;
    if (key->reissuedAt()) {
        co_await handOver(digestOf("reissued:" + key->id()), true);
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
