/*
 * Converts VPN status events between a loosely typed QVariantMap and VpnStatusEvent. Reading looks
 * up each key through a helper that checks the stored type first, so a missing key, another type
 * or a number out of range ends as an empty optional and not as an error. Writing inserts the
 * members that are set, and connectionStatus turns the status text into the enum.
 */
#include "platform/vpn_status_event.h"

#include <limits>

namespace tovra {

namespace {

std::optional<std::string> stringMember(const QVariantMap& event, const char* key) {
    const auto it = event.constFind(QString::fromLatin1(key));
    if (it == event.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString().toStdString();
}

// Takes integer variants only: the text "8080" or a double reads as absent, although QVariant
// itself could convert them.
std::optional<int> intMember(const QVariantMap& event, const char* key) {
    const auto it = event.constFind(QString::fromLatin1(key));
    if (it == event.constEnd()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return it->toInt();
    case QMetaType::Long:
    case QMetaType::LongLong: {
        // Only values that an int holds; never a silent wrap.
        const qlonglong v = it->toLongLong();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(v);
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = it->toULongLong();
        // Only the upper bound matters for unsigned input: 4294967295 gives nothing here, where a
        // bare cast would give -1.
        if (v > static_cast<qulonglong>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(v);
    }
    default:
        return std::nullopt;
    }
}

// Keeps the full 64-bit range, unlike intMember.
std::optional<std::uint64_t> runMember(const QVariantMap& event) {
    const auto it = event.constFind(QStringLiteral("run"));
    if (it == event.constEnd()) return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qlonglong v = it->toLongLong();
        // Cast to unsigned, -1 would become the run 18446744073709551615.
        if (v < 0) return std::nullopt;
        return std::uint64_t(v);
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return std::uint64_t(it->toULongLong());
    default:
        return std::nullopt;
    }
}

}  // namespace

VpnStatusEvent VpnStatusEvent::read(const QVariantMap& event) {
    VpnStatusEvent e;
    e.status = stringMember(event, "status");
    e.apiPort = intMember(event, "apiPort");
    e.keyId = stringMember(event, "keyID");
    e.error = stringMember(event, "error");
    e.run = runMember(event);
    return e;
}

QVariantMap VpnStatusEvent::toVariantMap() const {
    QVariantMap map;
    if (status) map.insert(QStringLiteral("status"), QString::fromStdString(*status));
    if (apiPort) map.insert(QStringLiteral("apiPort"), *apiPort);
    if (keyId) map.insert(QStringLiteral("keyID"), QString::fromStdString(*keyId));
    if (error) map.insert(QStringLiteral("error"), QString::fromStdString(*error));
    // Stored as qulonglong, a type runMember accepts, so even a run above the signed range
    // survives toVariantMap followed by read.
    if (run) map.insert(QStringLiteral("run"), QVariant::fromValue<qulonglong>(*run));
    return map;
}

// The comparison is exact and case-sensitive: "connected" gives nothing, the same as an absent
// status.
std::optional<VpnConnectionStatus> VpnStatusEvent::connectionStatus() const {
    if (!status) return std::nullopt;
    if (*status == kConnecting) return VpnConnectionStatus::connecting;
    if (*status == kConnected) return VpnConnectionStatus::connected;
    if (*status == kDisconnecting) return VpnConnectionStatus::disconnecting;
    if (*status == kDisconnected) return VpnConnectionStatus::disconnected;
    return std::nullopt;
}

}  // namespace tovra
