/*
 * Fetches outbound delays from Xray's observatory service over gRPC. connect builds a client
 * around one LoopbackStub; fetchDelays awaits a call on it, has the answer converted on the pool
 * and returns the resulting map. Once shutdown has closed the stub, a further fetchDelays fails
 * with an XrayApiError.
 */
#include "xray/xray_observatory_client.h"

#include "async/off_loop.h"
#include "xray/grpc/grpc_unary_call.h"
#include "xray/answers/xray_answers.h"
#include "xray_proto/observatory_command.grpc.pb.h"

#include <algorithm>
#include <limits>

namespace tovra {

namespace {

namespace command = xray::core::app::observatory::command;

class GrpcObservatoryClient final : public XrayObservatoryClient {
public:
    GrpcObservatoryClient(int apiPort, std::chrono::milliseconds callLimit) : _api(apiPort, callLimit) {}

    QCoro::Task<std::map<std::string, int>> fetchDelays() override {
        // A time-out or an error status is thrown from this co_await, so the conversion below runs
        // only on a completed, successful answer.
        auto response = co_await _api.call<command::GetOutboundStatusRequest, command::GetOutboundStatusResponse>(
            "GetOutboundStatus", {}, [](auto* stub, auto* context, auto* request, auto* out, auto done) {
                // done must reach gRPC: calling it is what resumes the coroutine before the time
                // limit.
                stub->async()->GetOutboundStatus(context, request, out, std::move(done));
            });
        // An answer lists every server of the run, many thousand for a large
        // key: it is read and freed on the pool, not between two frames.
        auto reading = offLoop([answer = std::move(response)] { return delaysFromAnswer(answer); });
        co_return co_await std::move(reading);
    }

    QCoro::Task<void> shutdown() override {
        // Requests cancellation of calls under way but does not wait for them to end.
        _api.close();
        co_return;
    }

private:
    detail::LoopbackStub<command::ObservatoryService> _api;
};

}  // namespace

std::unique_ptr<XrayObservatoryClient> XrayObservatoryClient::connect(int apiPort,
                                                                      std::chrono::milliseconds callLimit) {
    return std::make_unique<GrpcObservatoryClient>(apiPort, callLimit);
}

}  // namespace tovra
