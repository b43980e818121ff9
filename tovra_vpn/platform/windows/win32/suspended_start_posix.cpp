// Children start at once here: nothing holds them, nothing lets them go.
#include "suspended_start.h"

namespace tovra::win32 {

std::uint32_t suspendedCreationFlags() noexcept {
    return 0;
}

std::optional<std::string> resumeSuspendedProcess(const void*) {
    return std::nullopt;
}

struct StartInJob::State {};

StartInJob::StartInJob() = default;
StartInJob::~StartInJob() = default;

void* StartInJob::apply(unsigned long&, void* startupInfo, std::string&) { return startupInfo; }

}  // namespace tovra::win32
