/*
 * Creates children with their first thread held and, where possible, already inside a job that
 * ends them with this process. The caller runs apply before CreateProcess, passes on the flags and
 * pointer it gets, and later calls resumeSuspendedProcess. The job is shared by the whole process,
 * while each StartInJob holds the attribute list for a single child.
 */
#include "suspended_start.h"

#include "system_error_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

namespace tovra::win32 {

namespace {

std::string failure(const char* what, DWORD code) {
    return std::string(what) + " failed: " + system_support::systemErrorText(code) + " (error " +
           std::to_string(code) + ")";
}

// Made once; its handle closes only with the process, and the system then
// ends every process still in it.
HANDLE startJob(std::string& why) {
    // Initialized once, even with several threads calling. A failure is kept too: later calls
    // report the same text and do not try again.
    static const struct Job {
        HANDLE handle = nullptr;
        std::string failure;
    } job = [] {
        Job made;
        // Null attributes make the handle non-inheritable; a child holding a copy would keep the
        // job open after the client ends.
        HANDLE handle = CreateJobObjectW(nullptr, nullptr);
        if (!handle) {
            made.failure = failure("CreateJobObject", GetLastError());
            return made;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            made.failure = failure("SetInformationJobObject", GetLastError());
            CloseHandle(handle);
            return made;
        }
        made.handle = handle;
        return made;
    }();
    if (!job.handle) why = job.failure;
    return job.handle;
}

}  // namespace

std::uint32_t suspendedCreationFlags() noexcept {
    return CREATE_SUSPENDED;
}

std::optional<std::string> resumeSuspendedProcess(const void* processInformation) {
    const auto* information = static_cast<const PROCESS_INFORMATION*>(processInformation);
    if (!information || !information->hThread) return "no thread to resume";
    // ResumeThread gives the previous suspend count, 1 for a newly suspended child, and -1 cast to
    // DWORD on failure. The thread handle stays the caller's to close.
    if (ResumeThread(information->hThread) == static_cast<DWORD>(-1))
        return "ResumeThread failed (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
}

struct StartInJob::State {
    std::vector<unsigned char> attributes;
    // Guards against a second use and tells the destructor whether there is a list to delete.
    bool initialized = false;
    // Borrowed from startJob and not closed here; the attribute list keeps this field's address.
    HANDLE job = nullptr;
    STARTUPINFOEXW startup{};
};

StartInJob::StartInJob() : _state(std::make_unique<State>()) {}

StartInJob::~StartInJob() {
    if (_state->initialized)
        DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_state->attributes.data()));
}

// `flags` changes only in the last step, so each early return leaves the caller's arguments as
// they were.
void* StartInJob::apply(unsigned long& flags, void* startupInfo, std::string& why) {
    if (!startupInfo) {
        why = "no start-up information";
        return startupInfo;
    }
    if (_state->initialized) {
        why = "already used for a child";
        return startupInfo;
    }
    // An extended one carries a list of its own, which a copy would lose.
    if (static_cast<const STARTUPINFOW*>(startupInfo)->cb != sizeof(STARTUPINFOW)) {
        why = "the start-up information is extended already";
        return startupInfo;
    }
    _state->job = startJob(why);
    if (!_state->job) return startupInfo;
    SIZE_T size = 0;
    // Only asks for the size; failing is normal here.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) {
        why = failure("InitializeProcThreadAttributeList", GetLastError());
        return startupInfo;
    }
    _state->attributes.assign(size, 0);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_state->attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        why = failure("InitializeProcThreadAttributeList", GetLastError());
        return startupInfo;
    }
    _state->initialized = true;
    // The value must stay where it is until CreateProcess has returned. A
    // system before Windows 10 knows no job list and refuses it here.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &_state->job, sizeof(HANDLE), nullptr,
                                   nullptr)) {
        why = failure("UpdateProcThreadAttribute", GetLastError());
        return startupInfo;
    }
    // A shallow copy: strings and handles still belong to the caller's structure.
    _state->startup.StartupInfo = *static_cast<const STARTUPINFOW*>(startupInfo);
    // `cb` must give the extended size to go with EXTENDED_STARTUPINFO_PRESENT.
    _state->startup.StartupInfo.cb = sizeof _state->startup;
    _state->startup.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    // Points into this object, which must therefore outlive the CreateProcess call.
    return &_state->startup.StartupInfo;
}

}  // namespace tovra::win32
