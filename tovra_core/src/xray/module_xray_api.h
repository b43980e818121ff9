#pragma once

#include "xray/xray_api.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <memory>
#include <string>

namespace tovra {

// XrayApi from the gRPC module that is installed beside the program
// (tovra_xray_module), loaded at its first use. gRPC and protobuf keep
// several megabytes resident from the moment they are loaded, and only a
// running connection talks to Xray. prepare() loads it on the thread pool
// (loading takes about 20 ms); a use before that loads it in place. A module
// that does not load fails each use with a message naming it, as a failed
// call does; the next use tries again. Used on the loop only.
class ModuleXrayApi final : public XrayApi {
public:
    static constexpr std::chrono::milliseconds kDefaultCallLimit = XrayObservatoryClient::kDefaultCallLimit;

    // The module of the program's own folder.
    ModuleXrayApi();
    explicit ModuleXrayApi(QString modulePath, std::chrono::milliseconds callLimit = kDefaultCallLimit);

    std::unique_ptr<XrayObservatoryClient> openObservatory(int apiPort) const override;
    std::unique_ptr<XrayRoutingClient> openRouting(int apiPort) const override;
    void prepare() const override;

    // Where the module sits beside the running program.
    static QString besideTheProgram();

private:
    // What loading gave: the API, or why there is none.
    struct Loaded {
        std::shared_ptr<const XrayApi> api;
        std::string failure;
    };
    static Loaded load(const QString& modulePath, std::chrono::milliseconds callLimit);
    const XrayApi& loaded() const;

    QString _modulePath;
    std::chrono::milliseconds _callLimit;
    mutable QFuture<Loaded> _loading;
    mutable std::shared_ptr<const XrayApi> _api;
};

// The module's one entry point: a new XrayApi over gRPC with `callLimitMs`
// as its call limit, owned by the caller.
extern "C" {
using CreateXrayApi = XrayApi* (*)(long long callLimitMs);
}
inline constexpr char kCreateXrayApiSymbol[] = "tovra_create_xray_api";

}  // namespace tovra
