// The gRPC clients of Xray's API as a module of their own, loaded by
// ModuleXrayApi at the first connection.
#include "xray/grpc/grpc_xray_api.h"
#include "xray/module_xray_api.h"

#include <QtGlobal>

#include <chrono>
#include <type_traits>

extern "C" Q_DECL_EXPORT tovra::XrayApi* tovra_create_xray_api(long long callLimitMs) {
    static_assert(std::is_same_v<decltype(&tovra_create_xray_api), tovra::CreateXrayApi>);
    return new tovra::GrpcXrayApi(std::chrono::milliseconds(callLimitMs));
}
