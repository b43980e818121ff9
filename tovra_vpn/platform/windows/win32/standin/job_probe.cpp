// A small client for the stand-in's job object: loads the library given as
// argv[1], starts a sleeping child, puts it into the job, prints the child's
// pid and waits until its standard input closes (or it is killed).
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW);
    if (!library) return 3;
    using Assign = char* (*)(std::int32_t);
    using Free = void (*)(char*);
    auto assign = reinterpret_cast<Assign>(dlsym(library, "AssignToJobObject"));
    auto release = reinterpret_cast<Free>(dlsym(library, "FreeString"));
    if (!assign || !release) return 4;

    pid_t child = 0;
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* args[] = {sleep, seconds, nullptr};
    if (posix_spawnp(&child, "sleep", nullptr, nullptr, args, environ) != 0) return 5;
    char* answer = assign(static_cast<std::int32_t>(child));
    const bool ok = answer && std::strstr(answer, "Error") == nullptr;
    release(answer);
    if (!ok) return 6;
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);

    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
