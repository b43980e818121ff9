// Plays the client for the suite:
// start_job_client <child exe> <pid file> inside|outside [<dll>].
// Creates the child suspended, inside the start job or (to compare) outside
// it; with the dll also puts it into the library's job; writes the child's
// pid (and "assigned" when it was put there), lets it run and waits to be
// killed.
#include "suspended_start.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && argc != 5) return 2;
    const bool inside = std::wcscmp(argv[3], L"inside") == 0;
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    unsigned long flags = tovra::win32::suspendedCreationFlags();
    tovra::win32::StartInJob inJob;
    std::string why;
    auto* info = inside ? static_cast<STARTUPINFOW*>(inJob.apply(flags, &startup, why)) : &startup;
    if (!why.empty()) return 3;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, info, &child))
        return 5;
    bool assigned = false;
    if (argc == 5) {
        HMODULE library = LoadLibraryW(argv[4]);
        if (!library) return 6;
        using Assign = char* (*)(std::int32_t);
        using Free = void (*)(char*);
        auto assign = reinterpret_cast<Assign>(reinterpret_cast<void*>(GetProcAddress(library, "AssignToJobObject")));
        auto release = reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(library, "FreeString")));
        if (!assign || !release) return 7;
        char* answer = assign(static_cast<std::int32_t>(child.dwProcessId));
        assigned = answer && std::strcmp(answer, "OK") == 0;
        release(answer);
    }
    FILE* file = _wfopen(argv[2], L"w");
    if (!file) return 8;
    std::fprintf(file, "%lu%s\n", static_cast<unsigned long>(child.dwProcessId), assigned ? " assigned" : "");
    std::fclose(file);
    if (tovra::win32::resumeSuspendedProcess(&child)) return 9;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    Sleep(INFINITE);
    return 0;
}
