/*
 * Provides an XrayApi whose implementation comes from a module loaded on demand. prepare starts
 * the load on the thread pool and keeps its future; the open methods go through loaded, which
 * waits for that future, keeps the API and lets them forward to it. The cached state has no lock,
 * so these calls must stay on one thread.
 */
#include "xray/module_xray_api.h"

#include "platform/program_module.h"

#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>
#include <utility>

namespace tovra {

ModuleXrayApi::ModuleXrayApi() : ModuleXrayApi(besideTheProgram()) {}

ModuleXrayApi::ModuleXrayApi(QString modulePath, std::chrono::milliseconds callLimit)
    : _modulePath(std::move(modulePath)), _callLimit(callLimit) {}

QString ModuleXrayApi::besideTheProgram() { return programModulePath(QStringLiteral("tovra_xray_module")); }

ModuleXrayApi::Loaded ModuleXrayApi::load(const QString& modulePath, std::chrono::milliseconds callLimit) {
    const ModuleEntry module = loadModuleEntry(modulePath, kCreateXrayApiSymbol, "the Xray API module");
    // Returned as a value, so that loaded can throw it in the caller's thread.
    if (!module.entry) return {nullptr, module.failure};
    const auto create = reinterpret_cast<CreateXrayApi>(module.entry);
    return {std::shared_ptr<const XrayApi>(create(static_cast<long long>(callLimit.count()))), {}};
}

void ModuleXrayApi::prepare() const {
    // A valid future is a load not yet collected, so repeated calls start no second one.
    if (_api || _loading.isValid()) return;
    // Path and limit are copied, so the pool thread touches no member of this object.
    _loading = QtConcurrent::run([path = _modulePath, limit = _callLimit] { return load(path, limit); });
}

const XrayApi& ModuleXrayApi::loaded() const {
    if (_api) return *_api;
    prepare();
    // Done long since when prepare() came first; otherwise this waits for it.
    Loaded outcome = _loading.result();
    // Cleared before the check: otherwise a failed load would stay cached, and prepare would never
    // start another.
    _loading = {};
    if (!outcome.api) throw std::runtime_error(outcome.failure);
    _api = std::move(outcome.api);
    return *_api;
}

std::unique_ptr<XrayObservatoryClient> ModuleXrayApi::openObservatory(int apiPort) const {
    return loaded().openObservatory(apiPort);
}

std::unique_ptr<XrayRoutingClient> ModuleXrayApi::openRouting(int apiPort) const {
    return loaded().openRouting(apiPort);
}

}  // namespace tovra
