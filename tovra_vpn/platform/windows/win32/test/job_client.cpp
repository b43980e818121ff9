// Plays the client for the suite: job_client <dll> <child exe> <pid file> exit|wait.
// Loads the library, starts the child, puts it into the job, writes the
// child's pid to the file, then exits at once or waits to be killed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    HMODULE library = LoadLibraryW(argv[1]);
    if (!library) return 3;
    using Assign = char* (*)(std::int32_t);
    using Free = void (*)(char*);
    auto assign = reinterpret_cast<Assign>(reinterpret_cast<void*>(GetProcAddress(library, "AssignToJobObject")));
    auto release = reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(library, "FreeString")));
    if (!assign || !release) return 4;

    std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        return 5;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    char* answer = assign(static_cast<std::int32_t>(child.dwProcessId));
    const bool ok = answer && std::strcmp(answer, "OK") == 0;
    release(answer);
    if (!ok) return 6;

    FILE* file = _wfopen(argv[3], L"w");
    if (!file) return 7;
    std::fprintf(file, "%lu\n", static_cast<unsigned long>(child.dwProcessId));
    std::fclose(file);

    if (std::wcscmp(argv[4], L"wait") == 0) Sleep(INFINITE);
    return 0;
}
