/*
 * Occupies chosen loopback ports with real listeners and checks which ports the search then
 * offers. TakenPorts holds the listeners for one scope, and runTask runs each search to its
 * result. Apart from the check of the default range, the tests take their ports from
 * testPortRange, so they do not touch the range a real connection uses.
 */
#include "tovra_vpn/platform/windows/network_utils.h"

#include "support/run_task.h"
#include "test_port_range.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tovra {
namespace {

// Holds loopback listeners on the given ports for the life of the object.
class TakenPorts {
public:
    explicit TakenPorts(const std::vector<int>& ports) {
        for (int port : ports) {
            auto server = std::make_unique<QTcpServer>();
            // A port that cannot be taken is recorded as a failure but does not stop the loop, so
            // the other ports are still held.
            if (!server->listen(QHostAddress(QHostAddress::LocalHost), quint16(port)))
                ADD_FAILURE() << "port " << port << " is in use by something else";
            _servers.push_back(std::move(server));
        }
    }

private:
    // Held by pointer because a QTcpServer can be neither copied nor moved; destroying it frees
    // its port.
    std::vector<std::unique_ptr<QTcpServer>> _servers;
};

// Both ends are included, and the result is empty when first is above last.
std::vector<int> range(int first, int last) {
    std::vector<int> ports;
    for (int port = first; port <= last; ++port) ports.push_back(port);
    return ports;
}

struct PortsCase {
    const char* name;
    std::vector<int> taken;
    std::vector<int> expected;
};

TEST(NetworkUtilsTest, TheDefaultRangeIsThePortsOfAConnection) {
    // The default of PortRange and the two constants are separate definitions that have to agree.
    EXPECT_EQ(PortRange{}, (PortRange{13000, 14000}));
    EXPECT_EQ(NetworkUtils::kFirstPort, 13000);
    EXPECT_EQ(NetworkUtils::kLastPort, 14000);
}

// The cases run in a range of this test process's own, so a parallel run
// that takes ports meanwhile cannot change their answers.
TEST(NetworkUtilsTest, FindFreePortsSkipsTakenPortsInAscendingOrder) {
    const PortRange ports = test::testPortRange();
    const int f = ports.first, l = ports.last;
    // At most three ports are expected, the lowest free ones. With f + 1 taken the answer is f, f
    // + 2, f + 3; near the top a shorter list, or an empty one, is a valid answer and no error.
    const std::vector<PortsCase> cases = {
        {"all free", {}, {f, f + 1, f + 2}},
        {"gap", {f + 1}, {f, f + 2, f + 3}},
        {"first two taken", {f, f + 1}, {f + 2, f + 3, f + 4}},
        {"only two left at the top", range(f, l - 2), {l - 1, l}},
        {"one left", range(f, l - 1), {l}},
        {"none left", range(f, l), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so its ports are free again before the next case takes
        // its own.
        TakenPorts taken(c.taken);
        EXPECT_EQ(test::runTask(NetworkUtils::findFreePorts(ports)), c.expected);
    }
}

TEST(NetworkUtilsTest, FindFreePortStopsAtTheEndOfTheRange) {
    const int l = test::testPortRange().last;
    EXPECT_EQ(test::runTask(NetworkUtils::findFreePort(l, l)), std::optional<int>(l));
    // A start above the end is an empty range and gives no port, whether or not l + 1 is free.
    EXPECT_EQ(test::runTask(NetworkUtils::findFreePort(l + 1, l)), std::nullopt);
    // Taken only now, because the first check above needs l to be free.
    TakenPorts taken({l - 1, l});
    EXPECT_EQ(test::runTask(NetworkUtils::findFreePort(l - 1, l)), std::nullopt);
}

TEST(NetworkUtilsTest, FoundPortIsReleasedForTheCore) {
    const PortRange ports = test::testPortRange();
    const std::optional<int> port = test::runTask(NetworkUtils::findFreePort(ports.first, ports.last));
    ASSERT_TRUE(port.has_value());
    QTcpServer core;
    // Listening succeeds only if the search has closed whatever it opened on the port before
    // handing it out.
    EXPECT_TRUE(core.listen(QHostAddress(QHostAddress::LocalHost), quint16(*port)));
}

}  // namespace
}  // namespace tovra
