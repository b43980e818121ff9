/*
 * Covers a status event on its way through a loosely typed QVariantMap: writing it, reading it
 * back with strict type checks, and mapping its text to a status. A small service emits such maps
 * from queued calls, so its test sees connect finish before the first event arrives. The same
 * service supplies a thrown error for the checks of error texts.
 */
#include "platform/vpn_status_event.h"

#include "entities/vpn_exception.h"
#include "platform/error_text.h"
#include "platform/vpn_service.h"
#include "support/run_task.h"

#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovra {

// Placed in tovra itself and not in the unnamed namespace below, because GoogleTest finds PrintTo
// by argument-dependent lookup, which would not look in there. A dash marks an absent member, so
// it differs from an empty string in failure output.
void PrintTo(const VpnStatusEvent& e, std::ostream* os) {
    *os << "{status " << e.status.value_or("-") << ", apiPort " << (e.apiPort ? std::to_string(*e.apiPort) : "-")
        << ", keyID " << e.keyId.value_or("-") << ", error " << e.error.value_or("-") << ", run " << (e.run ? std::to_string(*e.run) : "-") << "}";
}

namespace {

TEST(VpnStatusEvent, ReadsMembersWithTheirTypes) {
    struct Case {
        const char* name;
        QVariantMap map;
        VpnStatusEvent expected;
    };
    // A member of the wrong type or range reads as absent and leaves the others intact. QVariant
    // could convert the text 13001 to a number, so these rows demand a look at the stored type.
    // Any integer width will do if the value fits: 13002 as 64 bits is read, but 1 << 40 is beyond
    // int, and cutting it down would leave 0.
    const std::vector<Case> cases = {
        {"connected with port and key",
         {{"status", "CONNECTED"}, {"apiPort", 13001}, {"keyID", "k1"}},
         {.status = "CONNECTED", .apiPort = 13001, .keyId = "k1"}},
        {"connected without port", {{"status", "CONNECTED"}}, {.status = "CONNECTED"}},
        {"port as text reads as absent", {{"status", "CONNECTED"}, {"apiPort", "13001"}}, {.status = "CONNECTED"}},
        {"port as double reads as absent", {{"status", "CONNECTED"}, {"apiPort", 13001.0}}, {.status = "CONNECTED"}},
        {"port as 64-bit integer in range", {{"apiPort", qlonglong(13002)}}, {.apiPort = 13002}},
        {"port beyond int reads as absent", {{"apiPort", qlonglong(1) << 40}}, {}},
        {"huge unsigned port reads as absent", {{"apiPort", ~qulonglong(0)}}, {}},
        {"status not a string", {{"status", 1}}, {}},
        {"error text", {{"status", "DISCONNECTED"}, {"error", "core died"}}, {.status = "DISCONNECTED", .error = "core died"}},
        {"unknown members ignored", {{"status", "CONNECTING"}, {"other", 5}}, {.status = "CONNECTING"}},
        {"run as unsigned", {{"run", qulonglong(7)}}, {.run = 7}},
        {"run as int", {{"run", 7}}, {.run = 7}},
        {"negative run reads as absent", {{"run", -1}}, {}},
        {"run as text reads as absent", {{"run", "7"}}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VpnStatusEvent::read(c.map), c.expected) << c.name;
    }
}

TEST(VpnStatusEvent, StatusTextsMapToStatuses) {
    struct Case {
        std::optional<std::string> text;
        std::optional<VpnConnectionStatus> status;
    };
    // Matching is exact and case-sensitive; an unknown text gives no status, just like a missing
    // one, instead of a default.
    const std::vector<Case> cases = {
        {"CONNECTING", VpnConnectionStatus::connecting},
        {"CONNECTED", VpnConnectionStatus::connected},
        {"DISCONNECTING", VpnConnectionStatus::disconnecting},
        {"DISCONNECTED", VpnConnectionStatus::disconnected},
        {"connected", std::nullopt},
        {"RECONNECTING", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VpnStatusEvent{.status = c.text}.connectionStatus(), c.status) << c.text.value_or("<none>");
    }
}

TEST(VpnStatusEvent, MapCarriesTheTypesReadersExpect) {
    const QVariantMap map = VpnStatusEvent{.status = "CONNECTED", .apiPort = 13000}.toVariantMap();
    // The types matter as much as the values, since read treats a port stored as text or double as
    // absent.
    EXPECT_EQ(map.value("status").typeId(), QMetaType::QString);
    EXPECT_EQ(map.value("apiPort").typeId(), QMetaType::Int);
    // Absent members are left out of the map altogether, not stored as null values.
    EXPECT_FALSE(map.contains("keyID"));
    EXPECT_FALSE(map.contains("error"));
}

// A service that announces a connect the way a platform does: queued events.
class QueuedEventsService : public VpnService {
public:
    VpnCapabilities capabilities() const override { return {SplitTunnelingAppId::exeName, true}; }
    QCoro::Task<bool> prepareConnect() override { co_return true; }
    QCoro::Task<bool> checkVpnPermission() override { co_return true; }
    QCoro::Task<void> connect(ConnectMode, VpnKey key, SplitTunnelingConfig) override {
        // Posted to this object's event queue, so it runs when the event loop does, not inside
        // connect. Both posts go to the same queue and keep their order: connecting, then
        // connected.
        QMetaObject::invokeMethod(this, [this] { emit statusEvent(VpnStatusEvent{.status = "CONNECTING"}.toVariantMap()); },
                                  Qt::QueuedConnection);
        // Copied into a string of its own because the queued lambda runs later, when the coroutine
        // and its key parameter may be gone.
        const std::string id = key.id();
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                emit statusEvent(VpnStatusEvent{.status = "CONNECTED", .apiPort = 13000, .keyId = id}.toVariantMap());
            },
            Qt::QueuedConnection);
        co_return;
    }
    // Has no co_ keyword, so it is a plain function that throws at the call itself, before any
    // task exists to await.
    QCoro::Task<void> disconnect() override { throw VpnException(VpnErrorCode::unknown, "not running"); }
    QCoro::Task<void> resetActiveConnections() override { co_return; }
    QCoro::Task<void> saveManualPin() override { co_return; }
    QCoro::Task<void> restoreVpnState() override { co_return; }
    QCoro::Task<void> saveStandaloneConfig() override { co_return; }
    QCoro::Task<void> removeStandaloneConfig() override { co_return; }
};

TEST(VpnServiceContract, StatusEventsArriveAfterConnectCompletes) {
    QueuedEventsService service;
    std::vector<VpnStatusEvent> events;
    QObject::connect(&service, &VpnService::statusEvent,
                     [&](const QVariantMap& e) { events.push_back(VpnStatusEvent::read(e)); });
    test::runTask(service.connect(ConnectMode::vpn, VpnKey({.id = "k1", .title = "t"}), SplitTunnelingConfig::disabled()));
    // connect reaches its co_return without suspending, so both events are still queued at this
    // point.
    EXPECT_TRUE(events.empty()) << "delivered asynchronously";
    // Runs the event loop until both events are in; stopping on failure protects the indexing
    // below.
    ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0].connectionStatus(), VpnConnectionStatus::connecting);
    EXPECT_EQ(events[1], (VpnStatusEvent{.status = "CONNECTED", .apiPort = 13000, .keyId = "k1"}));
}

TEST(ErrorText, RendersEachKindOfError) {
    QueuedEventsService service;
    std::exception_ptr thrown;
    try {
        // The call stands inside the try together with runTask, as disconnect throws before
        // runTask is entered.
        test::runTask(service.disconnect());
    } catch (...) {
        thrown = std::current_exception();
    }
    EXPECT_EQ(errorText(thrown), "VpnException(unknown: not running)");
    // Without a message, the colon and the text after it are left out.
    EXPECT_EQ(errorText(std::make_exception_ptr(VpnException(VpnErrorCode::portsUnavailable))),
              "VpnException(portsUnavailable)");
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
    // An int is not derived from std::exception, so there is no what() to show and a fixed text is
    // used.
    EXPECT_EQ(errorText(std::make_exception_ptr(42)), "unknown error");
    EXPECT_EQ(errorText(nullptr), "");
}

}  // namespace
}  // namespace tovra
