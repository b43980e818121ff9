// Our .proto files are written by hand: a wrong field number or package would
// still round-trip between our own client and server, so these pin the bytes
// and names that Xray itself uses.

#include "xray_proto/observatory_command.pb.h"
#include "xray_proto/router_command.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace observatory = xray::core::app::observatory;
namespace router = xray::app::router::command;

namespace {

// Builds the string from a range and not from a C string, so zero bytes would be kept.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// A field number that our schema lacks lands among the unknown fields.
bool noUnknownFields(const google::protobuf::Message& message) {
    // Looks at this message alone and not at the ones nested in it, so each level needs its own
    // call.
    return message.GetReflection()->GetUnknownFields(message).empty();
}

}  // namespace

TEST(XrayProtoWire, DecodesHandEncodedOutboundStatusResponse) {
    // Each field starts with a key byte, field number * 8 + wire type: 0x0a is field 1 and 0x3a
    // field 7, both of type 2, which means a length follows. Lengths count the bytes after them,
    // so an added byte changes every enclosing one: the two statuses take 2 + 30 and 2 + 6 bytes,
    // together the 0x28 = 40 of the outer message. A delay of 300 is a varint with the low seven
    // bits first: 0xac gives 44, and 0x02 adds 2 * 128.
    const std::string encoded = bytes({
        0x0a, 0x28,                                      // GetOutboundStatusResponse.status
        0x0a, 0x1e,                                      //   ObservationResult.status[0]
        0x08, 0x01,                                      //     alive = true
        0x10, 0xac, 0x02,                                //     delay = 300
        0x1a, 0x01, 'x',                                 //     lastErrorReason = "x"
        0x22, 0x02, 't', '1',                            //     outboundTag = "t1"
        0x28, 0x07,                                      //     lastSeenTime = 7
        0x30, 0x08,                                      //     lastTryTime = 8
        0x3a, 0x0c, 0x08, 0x01, 0x10, 0x02, 0x18, 0x03,  //     healthPing = {1..6}
        0x20, 0x04, 0x28, 0x05, 0x30, 0x06,
        0x0a, 0x06,                                      //   ObservationResult.status[1]
        0x22, 0x02, 't', '2',                            //     outboundTag = "t2"
        0x10, 0x05,                                      //     delay = 5
    });
    observatory::command::GetOutboundStatusResponse response;
    // Parsing alone proves little, because protobuf accepts field numbers it does not know. The
    // value checks and noUnknownFields below find a wrong number.
    ASSERT_TRUE(response.ParseFromString(encoded));
    ASSERT_EQ(response.status().status_size(), 2);
    const auto& first = response.status().status(0);
    EXPECT_TRUE(first.alive());
    EXPECT_EQ(first.delay(), 300);
    EXPECT_EQ(first.last_error_reason(), "x");
    EXPECT_EQ(first.outbound_tag(), "t1");
    EXPECT_EQ(first.last_seen_time(), 7);
    EXPECT_EQ(first.last_try_time(), 8);
    // Six different values in fields 1 to 6, so two swapped field numbers in the schema would show
    // as swapped results.
    const auto& ping = first.health_ping();
    EXPECT_EQ(ping.all(), 1);
    EXPECT_EQ(ping.fail(), 2);
    EXPECT_EQ(ping.deviation(), 3);
    EXPECT_EQ(ping.average(), 4);
    EXPECT_EQ(ping.max(), 5);
    EXPECT_EQ(ping.min(), 6);
    EXPECT_EQ(response.status().status(1).outbound_tag(), "t2");
    // The second status has its delay after its tag, against the order of field numbers. A
    // protobuf reader must take fields in any order.
    EXPECT_EQ(response.status().status(1).delay(), 5);
    EXPECT_TRUE(noUnknownFields(first));
    EXPECT_TRUE(noUnknownFields(ping));
    EXPECT_TRUE(noUnknownFields(response.status().status(1)));
}

TEST(XrayProtoWire, DecodesHandEncodedBalancerInfoResponse) {
    // The override takes 2 + 3 bytes and the principle target 2 + 6, together the 13 (0x0d) of the
    // balancer. Key 0x2a is 5 * 8 + 2 and 0x32 is 6 * 8 + 2, which pins the field numbers 5 and 6.
    const std::string encoded = bytes({
        0x0a, 0x0d,                    // GetBalancerInfoResponse.balancer
        0x2a, 0x03, 0x12, 0x01, 'b',   //   override (5) = {target (2) = "b"}
        0x32, 0x06,                    //   principleTarget (6)
        0x0a, 0x01, 'a',               //     tag[0] = "a"
        0x0a, 0x01, 'c',               //     tag[1] = "c"
    });
    router::GetBalancerInfoResponse response;
    ASSERT_TRUE(response.ParseFromString(encoded));
    EXPECT_EQ(response.balancer().override().target(), "b");
    // A repeated string is sent as one field 1 entry per element, and their order is kept. That
    // matters because the routing client takes the first one when no override is set.
    ASSERT_EQ(response.balancer().principle_target().tag_size(), 2);
    EXPECT_EQ(response.balancer().principle_target().tag(0), "a");
    EXPECT_EQ(response.balancer().principle_target().tag(1), "c");
    EXPECT_TRUE(noUnknownFields(response.balancer()));
    EXPECT_TRUE(noUnknownFields(response.balancer().override()));
}

TEST(XrayProtoWire, EncodesRequestsAsXrayReadsThem) {
    router::GetBalancerInfoRequest info;
    info.set_tag("auto-leastping");
    // Key 0x0a is field 1 with a length, and 0x0e is 14, the length of "auto-leastping". Another
    // tag here needs another length byte.
    EXPECT_EQ(info.SerializeAsString(), bytes({0x0a, 0x0e}) + "auto-leastping");

    router::OverrideBalancerTargetRequest override;
    override.set_balancer_tag("auto-leastping");
    override.set_target("t1");
    // The balancer tag is field 1 and the target field 2, whose key is 2 * 8 + 2 = 0x12. Both are
    // strings, so swapped numbers would still parse and Xray would look for a balancer named after
    // the target.
    EXPECT_EQ(override.SerializeAsString(), bytes({0x0a, 0x0e}) + "auto-leastping" + bytes({0x12, 0x02, 't', '1'}));

    // A message without set fields takes no bytes at all.
    EXPECT_EQ(observatory::command::GetOutboundStatusRequest().SerializeAsString(), "");
}

// The encoded bytes carry no message or package names, so the tests above would pass with a wrong
// package; the descriptors reveal it. The result types belong to the observatory package itself,
// while its request and response sit one level deeper in `command`.
TEST(XrayProtoWire, MessagesLiveInXraysPackages) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {observatory::command::GetOutboundStatusRequest::descriptor()->full_name(),
         "xray.core.app.observatory.command.GetOutboundStatusRequest"},
        {observatory::command::GetOutboundStatusResponse::descriptor()->full_name(),
         "xray.core.app.observatory.command.GetOutboundStatusResponse"},
        {observatory::ObservationResult::descriptor()->full_name(), "xray.core.app.observatory.ObservationResult"},
        {observatory::OutboundStatus::descriptor()->full_name(), "xray.core.app.observatory.OutboundStatus"},
        {observatory::HealthPingMeasurementResult::descriptor()->full_name(),
         "xray.core.app.observatory.HealthPingMeasurementResult"},
        {router::GetBalancerInfoRequest::descriptor()->full_name(), "xray.app.router.command.GetBalancerInfoRequest"},
        {router::GetBalancerInfoResponse::descriptor()->full_name(), "xray.app.router.command.GetBalancerInfoResponse"},
        {router::BalancerMsg::descriptor()->full_name(), "xray.app.router.command.BalancerMsg"},
        {router::OverrideInfo::descriptor()->full_name(), "xray.app.router.command.OverrideInfo"},
        {router::PrincipleTargetInfo::descriptor()->full_name(), "xray.app.router.command.PrincipleTargetInfo"},
        {router::OverrideBalancerTargetRequest::descriptor()->full_name(),
         "xray.app.router.command.OverrideBalancerTargetRequest"},
        {router::OverrideBalancerTargetResponse::descriptor()->full_name(),
         "xray.app.router.command.OverrideBalancerTargetResponse"},
    };
    // EXPECT_EQ goes on after a mismatch, so one run lists all the wrong names.
    for (const auto& [actual, expected] : names) EXPECT_EQ(actual, expected);
}
