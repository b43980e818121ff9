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
    GrpcObservatoryClient(int apiPort, std::chrono::milliseconds callLimit)
        : channel_(detail::makeLoopbackChannel(apiPort)),
          stub_(command::ObservatoryService::NewStub(channel_)),
          callLimit_(callLimit) {}

    QCoro::Task<std::map<std::string, int>> fetchDelays() override {
        if (!stub_) throw shutDownError();
        auto* stub = stub_.get();
        command::GetOutboundStatusResponse response =
            co_await detail::GrpcUnaryCall<command::GetOutboundStatusRequest, command::GetOutboundStatusResponse>(
                "GetOutboundStatus", {},
                [stub](auto* context, auto* request, auto* out, auto done) {
                    stub->async()->GetOutboundStatus(context, request, out, std::move(done));
                },
                callLimit_, calls_);
        std::map<std::string, int> delays;
        for (const auto& status : response.status().status()) {
            // Saturate: a wrapped huge delay would read as a fast server.
            const auto delay = std::clamp<std::int64_t>(status.delay(), std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max());
            delays[status.outbound_tag()] = static_cast<int>(delay);
        }
        co_return delays;
    }

    QCoro::Task<void> shutdown() override {
        calls_.cancelAll();
        stub_.reset();
        channel_.reset();
        co_return;
    }

private:
    static XrayApiError shutDownError() {
        return XrayApiError(XrayApiError::Kind::status, grpc::StatusCode::CANCELLED,
                            "GetOutboundStatus: the client is shut down");
    }

    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<command::ObservatoryService::Stub> stub_;
    std::chrono::milliseconds callLimit_;
    detail::CallTracker calls_;
};

}  // namespace

std::unique_ptr<XrayObservatoryClient> XrayObservatoryClient::connect(int apiPort,
                                                                      std::chrono::milliseconds callLimit) {
    return std::make_unique<GrpcObservatoryClient>(apiPort, callLimit);
}

}  // namespace tovra
