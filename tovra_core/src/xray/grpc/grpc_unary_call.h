#pragma once

// Shared plumbing of the two Xray API clients: one unary call through gRPC's
// callback API, waited for on the Qt event loop with a time limit.

#include "xray/xray_api_error.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::detail {

// A plain-text channel to 127.0.0.1:port that never goes through a proxy
// from the environment.
std::shared_ptr<grpc::Channel> makeLoopbackChannel(int port);

// "UNAVAILABLE" and the like, for error texts.
std::string grpcCodeName(grpc::StatusCode code);

// The calls a client has under way, so that shutdown can cancel them.
class CallTracker {
public:
    void add(std::weak_ptr<grpc::ClientContext> context) {
        std::erase_if(_calls, [](const auto& c) { return c.expired(); });
        _calls.push_back(std::move(context));
    }
    void cancelAll() {
        for (auto& c : _calls) {
            if (auto context = c.lock()) context->TryCancel();
        }
        _calls.clear();
    }

private:
    std::vector<std::weak_ptr<grpc::ClientContext>> _calls;
};

// Awaitable of one unary call. gRPC completes the call on one of its own
// threads; the completion is posted to the Qt loop, where the waiting
// coroutine resumes. When no answer comes within `limit` the coroutine
// resumes with a time-out error; the call itself goes on and its state stays
// alive until gRPC is done with it. The state also holds the channel: gRPC
// must not see a channel destroyed while a call on it is still under way.
template <typename Request, typename Response>
class GrpcUnaryCall {
public:
    using Done = std::function<void(grpc::Status)>;
    using Start = std::function<void(grpc::ClientContext*, const Request*, Response*, Done)>;

    GrpcUnaryCall(std::shared_ptr<grpc::Channel> channel, std::string method, Request request, Start start,
                  std::chrono::milliseconds limit, CallTracker& tracker)
        : _state(std::make_shared<State>()), _method(std::move(method)), _start(std::move(start)),
          _limit(limit) {
        _state->channel = std::move(channel);
        _state->request = std::move(request);
        tracker.add(std::shared_ptr<grpc::ClientContext>(_state, &_state->context));
    }
    GrpcUnaryCall(GrpcUnaryCall&&) noexcept = default;
    GrpcUnaryCall& operator=(GrpcUnaryCall&&) = delete;
    ~GrpcUnaryCall() {
        if (_state) _state->waiter = nullptr;
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        _state->waiter = waiter;
        // The guard cancels the single-shot timer when this awaiter goes away.
        // Qt may keep a cancelled timer's function until its time is up: it
        // must not keep the call's channel (and its reconnects) alive.
        _guard = std::make_unique<QObject>();
        QTimer::singleShot(_limit, Qt::PreciseTimer, _guard.get(), [weak = std::weak_ptr<State>(_state)] {
            const auto state = weak.lock();
            if (!state) return;
            state->timedOut = true;
            settle(state);
        });
        _start(&_state->context, &_state->request, &_state->response,
               [state = _state](grpc::Status status) mutable {
                   auto* app = QCoreApplication::instance();
                   if (app == nullptr) return;
                   QMetaObject::invokeMethod(
                       app,
                       [state = std::move(state), status = std::move(status)]() mutable {
                           state->status = std::move(status);
                           settle(state);
                       },
                       Qt::QueuedConnection);
               });
    }

    Response await_resume() {
        if (_state->timedOut) {
            throw XrayApiError(XrayApiError::Kind::timeout, grpc::StatusCode::DEADLINE_EXCEEDED,
                               _method + ": no answer within " + std::to_string(_limit.count()) + " ms");
        }
        const grpc::Status& status = *_state->status;
        if (!status.ok()) {
            throw XrayApiError(XrayApiError::Kind::status, status.error_code(),
                               _method + ": " + grpcCodeName(status.error_code()) + ": " +
                                   status.error_message());
        }
        return std::move(_state->response);
    }

private:
    struct State {
        std::shared_ptr<grpc::Channel> channel;  // released last
        grpc::ClientContext context;
        Request request;
        Response response;  // written by gRPC until the call completes
        // Touched on the loop thread only:
        std::optional<grpc::Status> status;
        bool timedOut = false;
        bool settled = false;
        std::coroutine_handle<> waiter;
    };

    static void settle(const std::shared_ptr<State>& state) {
        if (state->settled || !state->waiter) return;
        state->settled = true;
        std::exchange(state->waiter, nullptr).resume();
    }

    std::shared_ptr<State> _state;
    std::string _method;
    Start _start;
    std::chrono::milliseconds _limit;
    std::unique_ptr<QObject> _guard;
};

// The channel and stub of one client, and its calls under way. `call`
// starts one unary call as an awaitable; after `close` it throws.
template <typename Service>
class LoopbackStub {
public:
    using Stub = typename Service::Stub;

    LoopbackStub(int port, std::chrono::milliseconds callLimit)
        : _channel(makeLoopbackChannel(port)), _stub(Service::NewStub(_channel)), _callLimit(callLimit) {}

    // `start(stub, context, request, response, done)` issues the call on the stub.
    template <typename Request, typename Response, typename StartOnStub>
    GrpcUnaryCall<Request, Response> call(std::string method, Request request, StartOnStub start) {
        if (!_stub) {
            throw XrayApiError(XrayApiError::Kind::status, grpc::StatusCode::CANCELLED,
                               method + ": the client is shut down");
        }
        Stub* stub = _stub.get();
        return GrpcUnaryCall<Request, Response>(
            _channel, std::move(method), std::move(request),
            [stub, start = std::move(start)](grpc::ClientContext* context, const Request* req, Response* out,
                                             typename GrpcUnaryCall<Request, Response>::Done done) {
                start(stub, context, req, out, std::move(done));
            },
            _callLimit, _calls);
    }

    void close() {
        _calls.cancelAll();
        _stub.reset();
        _channel.reset();
    }

private:
    std::shared_ptr<grpc::Channel> _channel;
    std::unique_ptr<Stub> _stub;
    std::chrono::milliseconds _callLimit;
    CallTracker _calls;
};

}  // namespace tovra::detail
