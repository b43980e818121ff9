#pragma once

#include "entities/fragment_params.h"
#include "entities/shared_optional.h"
#include "entities/value_field.h"
#include "entities/ws_params.h"
#include "entities/xhttp_params.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// One VLESS server of a key, as read from one link.
class VlessStatic {
public:
    // The ping recorded for a server whose delay measurement failed.
    static constexpr std::int64_t kDeadPing = 99999999;

    // The ping recorded for a delay that Xray's observatory reported: half
    // of it, rounded down, or kDeadPing for an unreachable server (a delay
    // of kDeadPing or more, or one that is no measurement at all).
    static constexpr std::int64_t pingFromDelay(std::int64_t delay) {
        return delay < 0 || delay >= kDeadPing ? kDeadPing : delay / 2;
    }

    struct Fields {
        std::string staticLink{};
        std::string title{};
        std::string address{};
        int port = 0;
        std::string uuid{};
        std::optional<std::string> publicKey{};
        std::optional<std::string> shortId{};
        std::optional<std::string> sni{};
        std::string security = "reality";
        std::optional<std::vector<std::string>> alpn{};
        std::string fingerprint = "chrome";
        std::optional<std::string> flow{};
        std::string type = "tcp";
        SharedOptional<XhttpParams> xhttpParams{};
        SharedOptional<WsParams> wsParams{};
        SharedOptional<FragmentParams> fragmentParams{};
        std::optional<std::int64_t> muxConcurrency{};
        std::optional<std::int64_t> ping{};
        std::optional<std::string> group{};
        std::optional<std::int64_t> autoPriority{};
        bool isGrace = false;
        bool isReissueMarker = false;
        bool operator==(const Fields&) const = default;
    };

    VlessStatic() = default;
    explicit VlessStatic(Fields fields) : _f(std::move(fields)) {}

    TOVRA_VALUE_FIELD(std::string, staticLink, StaticLink)
    TOVRA_VALUE_FIELD(std::string, title, Title)
    TOVRA_VALUE_FIELD(std::string, address, Address)
    TOVRA_VALUE_FIELD(int, port, Port)
    TOVRA_VALUE_FIELD(std::string, uuid, Uuid)
    TOVRA_VALUE_FIELD(std::optional<std::string>, publicKey, PublicKey)
    TOVRA_VALUE_FIELD(std::optional<std::string>, shortId, ShortId)
    TOVRA_VALUE_FIELD(std::optional<std::string>, sni, Sni)
    TOVRA_VALUE_FIELD(std::string, security, Security)
    TOVRA_VALUE_FIELD(std::optional<std::vector<std::string>>, alpn, Alpn)
    TOVRA_VALUE_FIELD(std::string, fingerprint, Fingerprint)
    TOVRA_VALUE_FIELD(std::optional<std::string>, flow, Flow)
    TOVRA_VALUE_FIELD(std::string, type, Type)
    TOVRA_VALUE_FIELD(SharedOptional<XhttpParams>, xhttpParams, XhttpParams)
    TOVRA_VALUE_FIELD(SharedOptional<WsParams>, wsParams, WsParams)
    TOVRA_VALUE_FIELD(SharedOptional<FragmentParams>, fragmentParams, FragmentParams)
    TOVRA_VALUE_FIELD(std::optional<std::int64_t>, muxConcurrency, MuxConcurrency)
    TOVRA_VALUE_FIELD(std::optional<std::int64_t>, ping, Ping)
    TOVRA_VALUE_FIELD(std::optional<std::string>, group, Group)
    TOVRA_VALUE_FIELD(std::optional<std::int64_t>, autoPriority, AutoPriority)
    TOVRA_VALUE_FIELD(bool, isGrace, IsGrace)
    TOVRA_VALUE_FIELD(bool, isReissueMarker, IsReissueMarker)

    const Fields& fields() const noexcept { return _f; }

    // "vless-out-" and 16 hex digits of the SHA-1 of the dial identity:
    // stays the same when only the title, link text, ping, group, priority
    // or the grace and reissue marks change.
    std::string tag() const;
    // The same tag, made without the cache, on any thread: for walks over a
    // whole list that keep its tags themselves (server_facts), which would
    // only push the few servers asked for out of the cache.
    std::string uncachedTag() const;
    // What the tag is a digest of. Unlike tag(), which keeps a cache for the
    // loop, it may be called on any thread.
    std::string dialIdentity() const;

    // The first server of `list` with the same link text, else the first with
    // the same tag; nothing when `server` is nothing or none matches.
    static std::optional<VlessStatic> matchIn(const std::vector<VlessStatic>& list,
                                              const std::optional<VlessStatic>& server);

    // The title marks the optimal location ("оптимальн", any letter case).
    bool isOptimal() const;

    // Throws JsonFormatError when the value breaks the JSON form.
    static VlessStatic fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const VlessStatic&) const = default;

private:
    Fields _f;
};

}  // namespace tovra

template <>
struct std::hash<tovra::VlessStatic> {
    std::size_t operator()(const tovra::VlessStatic& v) const { return v.hash(); }
};
