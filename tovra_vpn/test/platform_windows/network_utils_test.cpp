#include "platform/windows/network_utils.h"

#include "support/run_task.h"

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
            if (!server->listen(QHostAddress(QHostAddress::LocalHost), quint16(port)))
                ADD_FAILURE() << "port " << port << " is in use by something else";
            servers_.push_back(std::move(server));
        }
    }

private:
    std::vector<std::unique_ptr<QTcpServer>> servers_;
};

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

TEST(NetworkUtilsTest, FindFreePortsSkipsTakenPortsInAscendingOrder) {
    const std::vector<PortsCase> cases = {
        {"all free", {}, {13000, 13001, 13002}},
        {"gap", {13001}, {13000, 13002, 13003}},
        {"first two taken", {13000, 13001}, {13002, 13003, 13004}},
        {"only two left at the top", range(13000, 13998), {13999, 14000}},
        {"one left", range(13000, 13999), {14000}},
        {"none left", range(13000, 14000), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TakenPorts taken(c.taken);
        EXPECT_EQ(test::runTask(NetworkUtils::findFreePorts()), c.expected);
    }
}

TEST(NetworkUtilsTest, FindFreePortStopsAtTheEndOfTheRange) {
    EXPECT_EQ(test::runTask(NetworkUtils::findFreePort(14000)), std::optional<int>(14000));
    EXPECT_EQ(test::runTask(NetworkUtils::findFreePort(14001)), std::nullopt);
    TakenPorts taken({13999, 14000});
    EXPECT_EQ(test::runTask(NetworkUtils::findFreePort(13999)), std::nullopt);
}

TEST(NetworkUtilsTest, FoundPortIsReleasedForTheCore) {
    const std::optional<int> port = test::runTask(NetworkUtils::findFreePort(13000));
    ASSERT_TRUE(port.has_value());
    QTcpServer core;
    EXPECT_TRUE(core.listen(QHostAddress(QHostAddress::LocalHost), quint16(*port)));
}

}  // namespace
}  // namespace tovra
