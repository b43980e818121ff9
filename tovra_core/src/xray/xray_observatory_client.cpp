/*
 * Asks Xray's observatory over gRPC for the status of its outbounds and turns the reply into a map
 * from tag to delay. Both the fetch and the shutdown go through api_, which is bound to one port
 * and one call limit, so closing it ends the use of the client.
 */
#include "xray/xray_observatory_client.h"

#include "xray/grpc_unary_call.h"
#include "xray_proto/observatory_command.grpc.pb.h"

#include <algorithm>
#include <limits>

namespace tovra {

namespace {

namespace command = xray::core::app::observatory::command;

class GrpcObservatoryClient final : public XrayObservatoryClient {
public:
    GrpcObservatoryClient(int apiPort, std::chrono::milliseconds callLimit) : api_(apiPort, callLimit) {}

    QCoro::Task<std::map<std::string, int>> fetchDelays() override {
        const auto response = co_await api_.call<command::GetOutboundStatusRequest, command::GetOutboundStatusResponse>(
            "GetOutboundStatus", {}, [](auto* stub, auto* context, auto* request, auto* out, auto done) {
                stub->async()->GetOutboundStatus(context, request, out, std::move(done));
            });
        // A reply that lists no outbounds gives an empty map, not an error.
        std::map<std::string, int> delays;
        for (const auto& status : response.status().status()) {
            // Saturate: a wrapped huge delay would read as a fast server.
            const auto delay = std::clamp<std::int64_t>(status.delay(), std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max());
            // For example, 3000000000 is stored as 2147483647, where a plain cast would give
            // -1294967296.
            delays[status.outbound_tag()] = static_cast<int>(delay);
        }
        co_return delays;
    }

    QCoro::Task<void> shutdown() override {
        // A QCoro task starts eagerly, so close() has run by the time shutdown() returns its task,
        // awaited or not.
        api_.close();
        co_return;
    }

private:
    detail::LoopbackStub<command::ObservatoryService> api_;
};

}  // namespace

std::unique_ptr<XrayObservatoryClient> XrayObservatoryClient::connect(int apiPort,
                                                                      std::chrono::milliseconds callLimit) {
    return std::make_unique<GrpcObservatoryClient>(apiPort, callLimit);
}

}  // namespace tovra
