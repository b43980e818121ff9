#pragma once

// Children that must not run before they are in the client's job object:
// created with their first thread suspended, put into the job, then let go.
// Where the system allows it they are also created inside a job of the
// client's own (kill on close), so a client that ends before the assignment
// takes them along. Qt-free; QProcess hands the flags, the start-up
// information and the process information through its create-process
// arguments. Elsewhere a child starts at once and letting it go does nothing.

#include <cstdint>
#include <memory>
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

// CreateProcess' start-up information for one child created inside the
// start job: the client's job object, kill on close, its handle never
// inherited, made on first use and held until the process ends.
class StartInJob {
public:
    StartInJob();
    ~StartInJob();
    StartInJob(const StartInJob&) = delete;
    StartInJob& operator=(const StartInJob&) = delete;

    // Takes CreateProcess' `flags` and `startupInfo` (a STARTUPINFOW) and
    // gives the start-up information to pass instead: an extended copy that
    // names the start job (this object holds it until it goes), with
    // EXTENDED_STARTUPINFO_PRESENT added to the flags. When the system allows
    // no job list (before Windows 10) or the job cannot be made, `startupInfo`
    // itself and why in `why`: the child then starts as before, outside it.
    // Elsewhere `startupInfo` itself.
    void* apply(unsigned long& flags, void* startupInfo, std::string& why);

private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace tovra::win32
