#include "entities/vless_static.h"

#include "entities/json_read.h"
#include "entities/text_form.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <unordered_map>

namespace tovra {

namespace {

void appendOptional(std::string& out, const std::optional<std::string>& v) {
    out += '|';
    if (v) out += *v;
}

}  // namespace

std::string VlessStatic::dialIdentity() const {
    std::string id;
    id.reserve(256);
    id += f_.address;
    id += '|';
    id += std::to_string(f_.port);
    id += '|';
    id += f_.uuid;
    id += '|';
    id += f_.security;
    appendOptional(id, f_.sni);
    appendOptional(id, f_.publicKey);
    appendOptional(id, f_.shortId);
    id += '|';
    id += f_.fingerprint;
    id += '|';
    if (f_.alpn) {
        for (std::size_t i = 0; i < f_.alpn->size(); ++i) {
            if (i) id += ',';
            id += (*f_.alpn)[i];
        }
    }
    appendOptional(id, f_.flow);
    id += '|';
    id += f_.type;
    const XhttpParams xhttp = f_.xhttpParams.value_or(XhttpParams());
    appendOptional(id, xhttp.mode());
    appendOptional(id, xhttp.path());
    appendOptional(id, xhttp.host());
    const WsParams ws = f_.wsParams.value_or(WsParams());
    appendOptional(id, ws.path());
    appendOptional(id, ws.host());
    const FragmentParams fragment = f_.fragmentParams.value_or(FragmentParams());
    appendOptional(id, fragment.packets());
    appendOptional(id, fragment.length());
    appendOptional(id, fragment.interval());
    id += '|';
    if (f_.muxConcurrency) id += std::to_string(*f_.muxConcurrency);
    return id;
}

std::string VlessStatic::tag() const {
    // The digest is asked for on every poll and balancer decision; only the
    // identity text is rebuilt each time. One event loop: no lock needed.
    static std::unordered_map<std::string, std::string> tagCache;
    std::string identity = dialIdentity();
    auto it = tagCache.find(identity);
    if (it == tagCache.end()) {
        const QByteArray digest = QCryptographicHash::hash(
            QByteArray::fromRawData(identity.data(), static_cast<qsizetype>(identity.size())),
            QCryptographicHash::Sha1);
        it = tagCache.emplace(std::move(identity), digest.toHex().left(16).toStdString()).first;
    }
    return "vless-out-" + it->second;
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
    const QString title = QString::fromUtf8(f_.title.data(), static_cast<qsizetype>(f_.title.size()));
    return title.toLower().contains(QStringView(u"оптимальн"));
}

VlessStatic VlessStatic::fromJson(const nlohmann::ordered_json& json) {
    using namespace json_read;
    static constexpr const char* kType = "VlessStatic";
    const auto& o = object(json, kType);
    Fields f;
    f.staticLink = requiredString(o, kType, "staticLink");
    f.title = requiredString(o, kType, "title");
    f.address = requiredString(o, kType, "address");
    const auto port = optionalInteger(o, kType, "port", 0, 65535);
    if (!port) throw JsonFormatError("VlessStatic.port: missing");
    f.port = static_cast<int>(*port);
    f.uuid = requiredString(o, kType, "uuid");
    f.publicKey = optionalString(o, kType, "publicKey");
    f.shortId = optionalString(o, kType, "shortId");
    f.sni = optionalString(o, kType, "sni");
    f.security = stringOr(o, kType, "security", "reality");
    f.alpn = optionalStringList(o, kType, "alpn");
    f.fingerprint = stringOr(o, kType, "fingerprint", "chrome");
    f.flow = optionalString(o, kType, "flow");
    f.type = stringOr(o, kType, "type", "tcp");
    f.xhttpParams = optionalObject<XhttpParams>(o, kType, "xhttpParams");
    f.wsParams = optionalObject<WsParams>(o, kType, "wsParams");
    f.fragmentParams = optionalObject<FragmentParams>(o, kType, "fragmentParams");
    f.muxConcurrency = optionalInteger(o, kType, "muxConcurrency");
    f.ping = optionalInteger(o, kType, "ping");
    f.group = optionalString(o, kType, "group");
    f.autoPriority = optionalInteger(o, kType, "autoPriority");
    f.isGrace = boolean(o, kType, "isGrace");
    f.isReissueMarker = boolean(o, kType, "isReissueMarker");
    return VlessStatic(std::move(f));
}

nlohmann::ordered_json VlessStatic::toJson() const {
    using json_read::objectOrNull;
    using json_read::orNull;
    return json_read::ObjectWriter(22)
        .add("staticLink", f_.staticLink)
        .add("title", f_.title)
        .add("address", f_.address)
        .add("port", f_.port)
        .add("uuid", f_.uuid)
        .add("publicKey", orNull(f_.publicKey))
        .add("shortId", orNull(f_.shortId))
        .add("sni", orNull(f_.sni))
        .add("security", f_.security)
        .add("alpn", orNull(f_.alpn))
        .add("fingerprint", f_.fingerprint)
        .add("flow", orNull(f_.flow))
        .add("type", f_.type)
        .add("xhttpParams", objectOrNull(f_.xhttpParams))
        .add("wsParams", objectOrNull(f_.wsParams))
        .add("fragmentParams", objectOrNull(f_.fragmentParams))
        .add("muxConcurrency", orNull(f_.muxConcurrency))
        .add("ping", orNull(f_.ping))
        .add("group", orNull(f_.group))
        .add("autoPriority", orNull(f_.autoPriority))
        .add("isGrace", f_.isGrace)
        .add("isReissueMarker", f_.isReissueMarker)
        .take();
}

std::string VlessStatic::toString() const {
    return text_form::Builder("VlessStatic")
        .field("staticLink", f_.staticLink)
        .field("title", f_.title)
        .field("address", f_.address)
        .field("port", f_.port)
        .field("uuid", f_.uuid)
        .field("publicKey", f_.publicKey)
        .field("shortId", f_.shortId)
        .field("sni", f_.sni)
        .field("security", f_.security)
        .field("alpn", f_.alpn)
        .field("fingerprint", f_.fingerprint)
        .field("flow", f_.flow)
        .field("type", f_.type)
        .field("xhttpParams", f_.xhttpParams)
        .field("wsParams", f_.wsParams)
        .field("fragmentParams", f_.fragmentParams)
        .field("muxConcurrency", f_.muxConcurrency)
        .field("ping", f_.ping)
        .field("group", f_.group)
        .field("autoPriority", f_.autoPriority)
        .field("isGrace", f_.isGrace)
        .field("isReissueMarker", f_.isReissueMarker)
        .str();
}

std::size_t VlessStatic::hash() const {
    return hashing::fields("VlessStatic", f_.staticLink, f_.title, f_.address, f_.port, f_.uuid, f_.publicKey,
                           f_.shortId, f_.sni, f_.security, f_.alpn, f_.fingerprint, f_.flow, f_.type,
                           f_.xhttpParams, f_.wsParams, f_.fragmentParams, f_.muxConcurrency, f_.ping, f_.group,
                           f_.autoPriority, f_.isGrace, f_.isReissueMarker);
}

}  // namespace tovra
