/*
 * Runs a scripted gRPC server inside the test process. An interceptor factory logs the path of a
 * call, then a callback service passes the call to one shared state object, which decides under
 * its mutex whether to finish it at once, hold it until an alarm fires, or hold it until the
 * server is destroyed. The test thread's setters and getters lock the same mutex, so the script
 * can change while calls are being served. Destruction has a fixed order: held calls are finished
 * first, then the server is shut down, then leftover alarms are cancelled, and only then is the
 * server waited for.
 */
#include "xray_api_test_server.h"

#include "xray_proto/observatory_command.grpc.pb.h"
#include "xray_proto/router_command.grpc.pb.h"

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tovra::test {

namespace observatory = xray::core::app::observatory;
namespace router = xray::app::router::command;

namespace {

// Records every method path before the services see the call.
class MethodRecorder final : public grpc::experimental::ServerInterceptorFactoryInterface {
public:
    explicit MethodRecorder(std::function<void(std::string)> record) : _record(std::move(record)) {}
    // Used purely as a hook on each incoming call: returning nullptr tells gRPC that no
    // interceptor is wanted. A null method name is recorded as an empty string, since building a
    // std::string from a null pointer is undefined.
    grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
        _record(info->method() != nullptr ? info->method() : "");
        return nullptr;
    }

private:
    std::function<void(std::string)> _record;
};

// What the services answer and record. Alarms of delayed answers hold it
// weakly, so a late alarm after the server is gone finds nothing.
struct ServerState : std::enable_shared_from_this<ServerState> {
    using Reply = XrayApiTestServer::Reply;
    using Method = XrayApiTestServer::Method;

    // Guards everything below; gRPC calls the services on its own threads.
    mutable std::mutex mutex;
    std::vector<XrayApiTestServer::Outbound> outbounds;
    std::string overrideTarget;
    std::vector<std::string> principleTargets;
    // Indexed by the numeric value of Method, so the size must grow with that enum. A default
    // Reply answers at once with OK.
    Reply replies[3];
    std::vector<std::string> methods;
    std::vector<XrayApiTestServer::OverrideCall> overrideCalls;
    std::vector<std::string> balancerInfoTags;
    // Calls whose answer is held back, by id, with the status to answer.
    struct Held {
        grpc::ServerUnaryReactor* reactor;
        grpc::Status status;
    };
    // A reactor in this map is not finished yet. Whoever takes the entry out under the lock must
    // call Finish() on it, which keeps release() and the server's destructor from finishing the
    // same call twice.
    std::map<std::uint64_t, Held> held;
    // Keyed by the same id as `held`. The alarm object has to stay alive until it fires, because
    // destroying it cancels it.
    std::map<std::uint64_t, std::unique_ptr<grpc::Alarm>> alarms;
    // Ids whose callback has run. release() only notes the id, and a later answer() destroys the
    // alarm, so no alarm is destroyed inside its own callback.
    std::vector<std::uint64_t> firedAlarms;
    std::uint64_t nextId = 0;
    bool stopping = false;

    // Answers now, later or never, as the method's reply says. `prepare` fills
    // the response under the lock when the call succeeds.
    grpc::ServerUnaryReactor* answer(grpc::CallbackServerContext* context, Method method,
                                     const std::function<void()>& prepare) {
        auto* reactor = context->DefaultReactor();
        // Declared before the lock on purpose: locals go in reverse order, so the mutex is free
        // again by the time these alarms are destroyed.
        std::vector<std::unique_ptr<grpc::Alarm>> spent;
        std::unique_lock lock(mutex);
        for (auto id : firedAlarms) {
            // The entry can be missing once the server's destructor has swapped the map out.
            if (auto it = alarms.find(id); it != alarms.end()) {
                spent.push_back(std::move(it->second));
                alarms.erase(it);
            }
        }
        firedAlarms.clear();
        // Copied under the lock, so a later setReply() does not change a call already accepted.
        const Reply reply = replies[static_cast<int>(method)];
        grpc::Status status = grpc::Status::OK;
        if (reply.errorCode != 0) {
            status = grpc::Status(static_cast<grpc::StatusCode>(reply.errorCode), reply.errorMessage);
        } else {
            // Runs with the mutex held, so `prepare` must not lock it again. The response is fixed
            // here and not when the call is finished: with a delay of 200 ms, a setOutbounds()
            // made after 50 ms does not show in that answer.
            prepare();
        }
        if (stopping) status = grpc::Status(grpc::StatusCode::CANCELLED, "server stopping");
        // Delay 0 without `never` finishes here; delay 200 ms is held with an alarm; `never` is
        // held without one, whatever its delay. The mutex is released first so that Finish() does
        // not run under it.
        if (stopping || (!reply.never && reply.delay.count() <= 0)) {
            lock.unlock();
            reactor->Finish(status);
            return reactor;
        }
        const std::uint64_t id = nextId++;
        held.emplace(id, Held{reactor, status});
        if (!reply.never) {
            auto alarm = std::make_unique<grpc::Alarm>();
            // The callback may fire on another thread straight away, but release() then waits for
            // the mutex, which is held until both map entries exist. The bool is ignored because a
            // cancelled alarm takes the same path and finds its call gone. weak_from_this() works
            // only because the state is created by make_shared.
            alarm->Set(std::chrono::system_clock::now() + reply.delay,
                       [weak = weak_from_this(), id](bool) {
                           if (auto self = weak.lock()) self->release(id);
                       });
            alarms.emplace(id, std::move(alarm));
        }
        return reactor;
    }

    void release(std::uint64_t id) {
        std::unique_lock lock(mutex);
        firedAlarms.push_back(id);
        auto it = held.find(id);
        // The destructor has already taken the call and finishes it itself.
        if (it == held.end()) return;
        Held h = it->second;
        held.erase(it);
        lock.unlock();
        h.reactor->Finish(h.status);
    }
};

class ObservatoryService final : public observatory::command::ObservatoryService::CallbackService {
public:
    explicit ObservatoryService(ServerState& state) : _state(state) {}
    grpc::ServerUnaryReactor* GetOutboundStatus(grpc::CallbackServerContext* context,
                                                const observatory::command::GetOutboundStatusRequest*,
                                                observatory::command::GetOutboundStatusResponse* response) override {
        return _state.answer(context, XrayApiTestServer::Method::getOutboundStatus, [&] {
            auto* result = response->mutable_status();
            for (const auto& o : _state.outbounds) {
                auto* status = result->add_status();
                status->set_outbound_tag(o.tag);
                status->set_delay(o.delay);
                status->set_alive(o.alive);
            }
        });
    }

private:
    ServerState& _state;
};

class RoutingService final : public router::RoutingService::CallbackService {
public:
    explicit RoutingService(ServerState& state) : _state(state) {}
    grpc::ServerUnaryReactor* GetBalancerInfo(grpc::CallbackServerContext* context,
                                              const router::GetBalancerInfoRequest* request,
                                              router::GetBalancerInfoResponse* response) override {
        {
            // The lock ends with this block because answer() takes the same non-recursive mutex.
            // The tag is recorded before the reply is chosen, so calls that fail or are held are
            // listed too. It does not select anything: the answer is the same for every tag.
            std::lock_guard lock(_state.mutex);
            _state.balancerInfoTags.push_back(request->tag());
        }
        return _state.answer(context, XrayApiTestServer::Method::getBalancerInfo, [&] {
            auto* balancer = response->mutable_balancer();
            balancer->mutable_override()->set_target(_state.overrideTarget);
            for (const auto& tag : _state.principleTargets) balancer->mutable_principle_target()->add_tag(tag);
        });
    }
    grpc::ServerUnaryReactor* OverrideBalancerTarget(grpc::CallbackServerContext* context,
                                                     const router::OverrideBalancerTargetRequest* request,
                                                     router::OverrideBalancerTargetResponse*) override {
        {
            std::lock_guard lock(_state.mutex);
            _state.overrideCalls.push_back({request->balancer_tag(), request->target()});
        }
        // Applied only when the scripted reply has no error, and at acceptance even if the answer
        // is delayed. Capturing `request` by reference is fine since answer() runs the lambda
        // before it returns.
        return _state.answer(context, XrayApiTestServer::Method::overrideBalancerTarget,
                             [&] { _state.overrideTarget = request->target(); });
    }

private:
    ServerState& _state;
};

}  // namespace

// Member order matters. The services refer to *state, so it is built first; the server is last, so
// it is destroyed before the services registered with it.
struct XrayApiTestServer::Impl {
    std::shared_ptr<ServerState> state = std::make_shared<ServerState>();
    ObservatoryService observatoryService{*state};
    RoutingService routingService{*state};
    int port = 0;
    std::unique_ptr<grpc::Server> server;
};

XrayApiTestServer::XrayApiTestServer(int port) : _impl(std::make_unique<Impl>()) {
    grpc::ServerBuilder builder;
    // A port taken by someone else must fail here, not be shared silently.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // BuildAndStart() writes the bound port through this pointer: the one chosen by the system
    // when 0 was asked for, or 0 when binding failed, which is checked below.
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(),
                             &_impl->port);
    builder.RegisterService(&_impl->observatoryService);
    builder.RegisterService(&_impl->routingService);
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> recorders;
    recorders.push_back(std::make_unique<MethodRecorder>([state = _impl->state](std::string method) {
        std::lock_guard lock(state->mutex);
        state->methods.push_back(std::move(method));
    }));
    builder.experimental().SetInterceptorCreators(std::move(recorders));
    _impl->server = builder.BuildAndStart();
    if (!_impl->server || _impl->port == 0) {
        throw std::runtime_error("XrayApiTestServer: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
}

XrayApiTestServer::~XrayApiTestServer() {
    std::map<std::uint64_t, ServerState::Held> held;
    {
        std::lock_guard lock(_impl->state->mutex);
        // Set in the same locked step as the swap: a concurrent call either is already in the
        // swapped map or sees `stopping` and finishes at once, so none stays behind in `held`.
        _impl->state->stopping = true;
        held.swap(_impl->state->held);
    }
    for (auto& [id, h] : held) h.reactor->Finish(grpc::Status(grpc::StatusCode::CANCELLED, "server stopping"));
    // Waits up to one second for running calls to end, then cancels the rest.
    _impl->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    // Alarms still set fire with ok=false when cancelled; their reactors are gone.
    std::map<std::uint64_t, std::unique_ptr<grpc::Alarm>> alarms;
    {
        std::lock_guard lock(_impl->state->mutex);
        alarms.swap(_impl->state->alarms);
    }
    // Done without the mutex, because the alarm callbacks lock it in release(). No new alarm can
    // appear, as answer() sets none once `stopping` is true.
    for (auto& [id, alarm] : alarms) alarm->Cancel();
    alarms.clear();
    _impl->server->Wait();
}

int XrayApiTestServer::port() const { return _impl->port; }

void XrayApiTestServer::setOutbounds(std::vector<Outbound> outbounds) {
    std::lock_guard lock(_impl->state->mutex);
    _impl->state->outbounds = std::move(outbounds);
}

void XrayApiTestServer::setBalancer(std::string overrideTarget, std::vector<std::string> principleTargets) {
    std::lock_guard lock(_impl->state->mutex);
    _impl->state->overrideTarget = std::move(overrideTarget);
    _impl->state->principleTargets = std::move(principleTargets);
}

void XrayApiTestServer::setReply(Method method, Reply reply) {
    std::lock_guard lock(_impl->state->mutex);
    _impl->state->replies[static_cast<int>(method)] = std::move(reply);
}

std::vector<std::string> XrayApiTestServer::calledMethods() const {
    std::lock_guard lock(_impl->state->mutex);
    return _impl->state->methods;
}

std::vector<XrayApiTestServer::OverrideCall> XrayApiTestServer::overrideCalls() const {
    std::lock_guard lock(_impl->state->mutex);
    return _impl->state->overrideCalls;
}

std::vector<std::string> XrayApiTestServer::balancerInfoTags() const {
    std::lock_guard lock(_impl->state->mutex);
    return _impl->state->balancerInfoTags;
}

std::optional<std::string> XrayApiTestServer::overrideTarget() const {
    std::lock_guard lock(_impl->state->mutex);
    // An empty target stands for no override, so a client that overrides with "" clears it.
    if (_impl->state->overrideTarget.empty()) return std::nullopt;
    return _impl->state->overrideTarget;
}

// A call leaves `held` just before it is finished, so this can reach 0 slightly before the client
// sees the answer.
int XrayApiTestServer::pendingCalls() const {
    std::lock_guard lock(_impl->state->mutex);
    return static_cast<int>(_impl->state->held.size());
}

}  // namespace tovra::test
