#include "connection/standalone_config_sync.h"

#include "async/off_loop.h"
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

struct StandaloneConfigSync::Parts {
    VpnKey key;
    std::string pinTag;
    ConnectMode mode;
    SplitTunnelingConfig split;
};

std::string StandaloneConfigSync::digestOf(const std::string& text) { return (DigestText() << text).result(); }

// The digest of "id|sni|servers|pin|mode|split|via|apps|domains", servers
// as "identity~link~priority" joined by ",". The identity stands for the
// tag, which is its digest.
std::string StandaloneConfigSync::signatureOf(const Parts& parts) {
    const auto& key = parts.key;
    const auto& split = parts.split;
    const auto text = [](DigestText& out, const std::string& item) { out << item; };
    DigestText out;
    out << key.id() << "|" << key.overrideSni() << "|";
    out.joined(key.vlessStatics(), ",", [](DigestText& to, const VlessStatic& server) {
        to << server.dialIdentity() << "~" << server.staticLink() << "~"
           << (server.autoPriority() ? std::to_string(*server.autoPriority()) : std::string());
    });
    out << "|" << parts.pinTag << "|" << tovra::toString(parts.mode) << "|" << (split.isActive() ? "true" : "false")
        << "|" << (split.viaTunnel() ? "true" : "false") << "|";
    out.joined(split.apps(), ",", text);
    out << "|";
    out.joined(split.domains(), ",", text);
    return out.result();
}

std::optional<StandaloneConfigSync::HandOver> StandaloneConfigSync::handOverFor(const Parts& parts) {
    // A key none of whose servers Xray takes counts as a key without servers.
    if (!EngineContext::hasUsableServer(parts.key)) return std::nullopt;
    if (parts.key.reissuedAt()) return HandOver{digestOf("reissued:" + parts.key.id()), true};
    return HandOver{signatureOf(parts), false};
}

QCoro::Task<void> StandaloneConfigSync::sync() {
    const std::uint64_t turn = ++_syncs;
    auto key = _context.keyStore.defaultKey();
    if (!key) co_return;
    const auto pin = EngineContext::manualLocation(*key);
    // The key's copy shares its server list, which is never changed in place.
    Parts parts{std::move(*key), pin ? pin->tag() : std::string(), _context.state().connectMode(),
                _context.splitTunnelingConfigBuilder()};
    const auto alive = _context.lifetime.token();
    auto making = offLoop([parts = std::move(parts)] { return handOverFor(parts); });
    const std::optional<HandOver> wanted = co_await std::move(making);
    if (!alive || turn != _syncs || !wanted) co_return;
    co_await handOver(wanted->signature, wanted->withdraw);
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
