/*
 * Keeps one job object for the whole process and puts other processes into it by id, so that
 * closing its single handle ends them. The first assign with a positive id makes the job;
 * terminateImage does nothing until then. After close a later assign makes a new, empty job. The
 * three entry points share the handle and hold one exclusive lock for their whole run.
 */
#include "job_object.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace tovra::native {

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
// Null until ensureJob has set a job up completely, and null again after close. Read and written
// only with g_lock held.
HANDLE g_job = nullptr;

// An SRW lock is not recursive: a second Locked in the same thread would hang, so the helpers
// below take none.
class Locked {
public:
    Locked() { AcquireSRWLockExclusive(&g_lock); }
    ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

class Handle {
public:
    explicit Handle(HANDLE h) : _h(h) {}
    ~Handle() {
        if (_h) CloseHandle(_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return _h; }

private:
    HANDLE _h;
};

std::string failure(const char* what, DWORD error) {
    char text[128];
    std::snprintf(text, sizeof text, "Error: %s failed (error %lu)", what, static_cast<unsigned long>(error));
    return text;
}

// Call with the lock held. The handle is not inheritable, so no child keeps the
// job open after the client is gone.
bool ensureJob(std::string& error) {
    if (g_job) return true;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        error = failure("CreateJobObject", GetLastError());
        return false;
    }
    // The limit is set before the handle goes into g_job, so a failure here leaves g_job null and
    // the next assign tries again from the start.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = failure("SetInformationJobObject", GetLastError());
        CloseHandle(job);
        return false;
    }
    g_job = job;
    return true;
}

std::wstring imageName(HANDLE process) {
    wchar_t path[MAX_PATH * 4];
    // Counted in characters, not bytes. The call changes it to the length without the terminator,
    // which is what the string below is built from.
    DWORD size = sizeof path / sizeof path[0];
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) return {};
    std::wstring full(path, size);
    const auto slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

}  // namespace

std::string JobObject::assign(std::int32_t pid) {
    if (pid <= 0) return "Error: invalid process id";
    Locked lock;
    std::string error;
    if (!ensureJob(error)) return error;
    // AssignProcessToJobObject needs both of these rights on the process handle.
    Handle process(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    if (!process.get()) return failure("OpenProcess", GetLastError());
    if (!AssignProcessToJobObject(g_job, process.get())) return failure("AssignProcessToJobObject", GetLastError());
    return "OK";
}

void JobObject::terminateImage(const wchar_t* name) {
    Locked lock;
    if (!g_job) return;
    // Room for many more processes than the client ever starts.
    constexpr DWORD kMaxIds = 1024;
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + kMaxIds * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (!QueryInformationJobObject(g_job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()),
                                   nullptr))
        return;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                   static_cast<DWORD>(list->ProcessIdList[i])));
        if (!process.get()) continue;
        // Compares the file name alone, without regard to case: "C:\app\Sing-Box.exe" becomes
        // "Sing-Box.exe" and matches "sing-box.exe". A process whose path cannot be read gives an
        // empty name and is passed over.
        if (CompareStringOrdinal(imageName(process.get()).c_str(), -1, name, -1, TRUE) != CSTR_EQUAL) continue;
        // The wait, which needs SYNCHRONIZE, lets the process be really gone on return. It is up
        // to 2 seconds for each match with the lock held, so three stuck processes can delay an
        // assign by 6 seconds.
        if (TerminateProcess(process.get(), 1)) WaitForSingleObject(process.get(), 2000);
    }
}

void JobObject::close() {
    Locked lock;
    if (g_job) CloseHandle(g_job);
    g_job = nullptr;
}

}  // namespace tovra::native
