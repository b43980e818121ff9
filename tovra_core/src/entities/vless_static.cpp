#include "entities/vless_static.h"

#include "entities/value_fields_json.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <mutex>
#include <unordered_map>

namespace tovra {

namespace {

using F = VlessStatic::Fields;
using value_fields::field;
using value_fields::required;

constexpr auto kFields = value_fields::table<F>(
    "VlessStatic",
    required("staticLink", &F::staticLink),
    required("title", &F::title),
    required("address", &F::address),
    required("port", &F::port).range(0, 65535),
    required("uuid", &F::uuid),
    field("publicKey", &F::publicKey),
    field("shortId", &F::shortId),
    field("sni", &F::sni),
    field("security", &F::security),
    field("alpn", &F::alpn),
    field("fingerprint", &F::fingerprint),
    field("flow", &F::flow),
    field("type", &F::type),
    field("xhttpParams", &F::xhttpParams),
    field("wsParams", &F::wsParams),
    field("fragmentParams", &F::fragmentParams),
    field("muxConcurrency", &F::muxConcurrency),
    field("ping", &F::ping),
    field("group", &F::group),
    field("autoPriority", &F::autoPriority),
    field("isGrace", &F::isGrace),
    field("isReissueMarker", &F::isReissueMarker));

void appendOptional(std::string& out, const std::optional<std::string>& v) {
    out += '|';
    if (v) out += *v;
}

// The tag's 16 hex digits for a dial identity.
std::string identityDigest(const std::string& identity) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(identity.data(), static_cast<qsizetype>(identity.size())), QCryptographicHash::Sha1);
    return digest.toHex().left(16).toStdString();
}

}  // namespace

std::string VlessStatic::dialIdentity() const {
    std::string id;
    id.reserve(256);
    id += _f.address;
    id += '|';
    id += std::to_string(_f.port);
    id += '|';
    id += _f.uuid;
    id += '|';
    id += _f.security;
    appendOptional(id, _f.sni);
    appendOptional(id, _f.publicKey);
    appendOptional(id, _f.shortId);
    id += '|';
    id += _f.fingerprint;
    id += '|';
    if (_f.alpn) {
        for (std::size_t i = 0; i < _f.alpn->size(); ++i) {
            if (i) id += ',';
            id += (*_f.alpn)[i];
        }
    }
    appendOptional(id, _f.flow);
    id += '|';
    id += _f.type;
    const XhttpParams xhttp = _f.xhttpParams.value_or(XhttpParams());
    appendOptional(id, xhttp.mode());
    appendOptional(id, xhttp.path());
    appendOptional(id, xhttp.host());
    const WsParams ws = _f.wsParams.value_or(WsParams());
    appendOptional(id, ws.path());
    appendOptional(id, ws.host());
    const FragmentParams fragment = _f.fragmentParams.value_or(FragmentParams());
    appendOptional(id, fragment.packets());
    appendOptional(id, fragment.length());
    appendOptional(id, fragment.interval());
    id += '|';
    if (_f.muxConcurrency) id += std::to_string(*_f.muxConcurrency);
    return id;
}

std::string VlessStatic::uncachedTag() const { return "vless-out-" + identityDigest(dialIdentity()); }

std::string VlessStatic::tag() const {
    // The digest is asked for on every poll and balancer decision; only the
    // identity text is rebuilt each time. Keys are also merged on the thread
    // pool, so the cache is locked; the digest is made outside the lock.
    static std::mutex lock;
    static std::unordered_map<std::string, std::string> tagCache;
    std::string identity = dialIdentity();
    {
        const std::lock_guard held(lock);
        const auto it = tagCache.find(identity);
        if (it != tagCache.end()) return "vless-out-" + it->second;
    }
    std::string hex = identityDigest(identity);
    // Without the room reserved to build it, and only for the last few
    // thousand servers asked: a quarter of a kilobyte each, for the process's
    // life, made a large key's list cost megabytes more. The many-server
    // paths read the tags made once per list (server_facts) instead.
    constexpr std::size_t kKept = 2048;
    identity.shrink_to_fit();
    const std::lock_guard held(lock);
    if (tagCache.size() >= kKept) std::unordered_map<std::string, std::string>().swap(tagCache);
    tagCache.emplace(std::move(identity), hex);
    return "vless-out-" + hex;
}

std::optional<VlessStatic> VlessStatic::matchIn(const std::vector<VlessStatic>& list,
                                                const std::optional<VlessStatic>& server) {
    if (!server) return std::nullopt;
    for (const auto& candidate : list) {
        if (candidate.staticLink() == server->staticLink()) return candidate;
    }
    const std::string tag = server->tag();
    for (const auto& candidate : list) {
        if (candidate.tag() == tag) return candidate;
    }
    return std::nullopt;
}

bool VlessStatic::isOptimal() const {
    const QString title = QString::fromUtf8(_f.title.data(), static_cast<qsizetype>(_f.title.size()));
    return title.toLower().contains(QStringView(u"оптимальн"));
}

VlessStatic VlessStatic::fromJson(const nlohmann::ordered_json& json) {
    return VlessStatic(value_fields::fromJson(kFields, json));
}

nlohmann::ordered_json VlessStatic::toJson() const { return value_fields::toJson(kFields, _f); }
std::string VlessStatic::toString() const { return value_fields::textForm(kFields, _f); }
std::size_t VlessStatic::hash() const { return value_fields::hash(kFields, _f); }

}  // namespace tovra
