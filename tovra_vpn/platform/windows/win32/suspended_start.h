#pragma once

// Children that must not run before they are in the client's job object:
// created with their first thread suspended, put into the job, then let go.
// Qt-free; QProcess hands the flags and the process information through its
// create-process arguments. Elsewhere a child starts at once and letting it
// go does nothing.

#include <cstdint>
#include <optional>
#include <string>

namespace tovra::win32 {

// The creation flags that hold a child's first thread: CREATE_SUSPENDED on
// Windows, 0 elsewhere.
std::uint32_t suspendedCreationFlags() noexcept;

// Lets the first thread of a child created with those flags run.
// `processInformation` is the PROCESS_INFORMATION that CreateProcess filled.
// Gives the failure, or nothing; does nothing elsewhere.
std::optional<std::string> resumeSuspendedProcess(const void* processInformation);

}  // namespace tovra::win32
