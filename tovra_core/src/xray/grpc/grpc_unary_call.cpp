#include "xray/grpc/grpc_unary_call.h"

#include "xray_proto/observatory_command.grpc.pb.h"

#include <grpc/grpc.h>
#include <grpcpp/channel.h>

#include <memory>

namespace tovra::detail {

namespace command = xray::core::app::observatory::command;

namespace {

// gRPC shares one callback queue among all channels and shuts it down when
// the last of them goes; an operation still under way then (a connection
// attempt to a peer that took the connection but never answered) is freed
// twice. A channel of our own holds that queue for the life of the process:
// a lame one, which fails every call at once and never dials anywhere, so no
// port is dialled after its client has shut down. One call takes the queue.
void keepCallbackQueue() {
    struct Keeper {
        std::shared_ptr<grpc::Channel> channel;
        std::unique_ptr<command::ObservatoryService::Stub> stub;
        grpc::ClientContext context;
        command::GetOutboundStatusRequest request;
        command::GetOutboundStatusResponse response;
    };
    static const Keeper* const keeper = [] {
        grpc_init();  // for the lame channel; never shut down
        auto* k = new Keeper();
        k->channel = grpc::CreateChannelInternal(
            "", grpc_lame_client_channel_create("tovra-keeper", GRPC_STATUS_UNAVAILABLE, "kept idle"), {});
        k->stub = command::ObservatoryService::NewStub(k->channel);
        k->stub->async()->GetOutboundStatus(&k->context, &k->request, &k->response, [](grpc::Status) {});
        return k;
    }();
    (void)keeper;
}

}  // namespace

std::shared_ptr<grpc::Channel> makeLoopbackChannel(int port) {
    grpc::ChannelArguments args;
    // An http_proxy in the environment must not capture loopback API calls.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // Its own connection: gRPC would otherwise share one between channels to
    // the same port, and a fresh client would wait out the reconnect pause
    // that an earlier client's failure left behind.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    keepCallbackQueue();
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args);
}

std::string grpcCodeName(grpc::StatusCode code) {
    switch (code) {
        case grpc::StatusCode::OK: return "OK";
        case grpc::StatusCode::CANCELLED: return "CANCELLED";
        case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
        case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
        case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
        case grpc::StatusCode::NOT_FOUND: return "NOT_FOUND";
        case grpc::StatusCode::ALREADY_EXISTS: return "ALREADY_EXISTS";
        case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
        case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
        case grpc::StatusCode::FAILED_PRECONDITION: return "FAILED_PRECONDITION";
        case grpc::StatusCode::ABORTED: return "ABORTED";
        case grpc::StatusCode::OUT_OF_RANGE: return "OUT_OF_RANGE";
        case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
        case grpc::StatusCode::INTERNAL: return "INTERNAL";
        case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
        case grpc::StatusCode::DATA_LOSS: return "DATA_LOSS";
        case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
        default: return "code " + std::to_string(static_cast<int>(code));
    }
}

}  // namespace tovra::detail
