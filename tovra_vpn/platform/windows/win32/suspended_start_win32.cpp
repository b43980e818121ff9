#include "suspended_start.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tovra::win32 {

std::uint32_t suspendedCreationFlags() noexcept {
    return CREATE_SUSPENDED;
}

std::optional<std::string> resumeSuspendedProcess(const void* processInformation) {
    const auto* information = static_cast<const PROCESS_INFORMATION*>(processInformation);
    if (!information || !information->hThread) return "no thread to resume";
    if (ResumeThread(information->hThread) == static_cast<DWORD>(-1))
        return "ResumeThread failed (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
}

}  // namespace tovra::win32
