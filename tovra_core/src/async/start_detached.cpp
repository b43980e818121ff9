#include "async/start_detached.h"

#include <QtGlobal>

namespace tovra {
namespace {
DetachedErrorSink& sink() {
    static DetachedErrorSink instance;
    return instance;
}
}  // namespace

void setDetachedErrorSink(DetachedErrorSink newSink) { sink() = std::move(newSink); }

namespace detail {
void reportDetachedError(std::string_view what, std::exception_ptr error) {
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown exception";
    }
    if (auto& s = sink()) {
        try {
            s(what, text);
            return;
        } catch (...) {
            // A failing sink must not take the event loop down; fall through.
        }
    }
    qCritical("Detached task %.*s failed: %s", int(what.size()), what.data(), text.c_str());
}
}  // namespace detail

}  // namespace tovra
