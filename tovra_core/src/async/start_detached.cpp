#include "async/start_detached.h"

#include "async/error_text.h"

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
    const std::string text = errorText(error);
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
