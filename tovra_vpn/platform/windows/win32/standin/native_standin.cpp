// Stand-in of the native support library for this machine. It keeps no
// firewall rules: it records every call and answers as the environment says,
// so tests can script the library. Its "job object" is a watchdog process that
// kills the assigned processes when the client (or this library) goes away.
//
// Environment, read at every call:
//   TOVRA_NATIVE_STANDIN_LOG        file that gets one line per event (none when unset)
//   TOVRA_NATIVE_ANSWER_<export>    answers separated by '|', the last repeats;
//                                   "<null>" answers null, "<invalid-utf8>" bad bytes
// Log lines (tab-separated):
//   call <export> <argument> <answer id or "null">
//   free <answer id>        free-unknown        (a pointer this library never gave out)

#ifdef TOVRA_STANDIN_WITHOUT_FREESTRING
// A broken build of the library for tests: it lacks the FreeString export.
#define FreeString FreeStringMissing
#endif
#include "native_exports.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kNull = "<null>";
constexpr const char* kInvalidUtf8 = "<invalid-utf8>";
constexpr const char* kSingBoxImage = "sing-box.exe";

struct Tracked {
    std::int32_t pid;
    std::int32_t unused;
    std::uint64_t startTime;
};

struct State {
    std::mutex mutex;
    std::string logPath;
    std::map<std::string, std::size_t> calls;  // per export, for scripted sequences
    std::map<char*, long> live;
    long nextId = 1;
    std::vector<Tracked> tracked;
};

State& state() {
    static State s;
    return s;
}

int g_watchdog = -1;  // our end of the socket; the watchdog acts when it closes

// --- parts the watchdog runs too: async-signal-safe only -------------------

char* formatUnsigned(char* end, std::uint64_t value) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

// Field 22 of /proc/<pid>/stat: tells a process from a later one with its pid.
std::uint64_t startTimeOf(std::int32_t pid) {
    char path[64] = "/proc/";
    char digits[24];
    char* first = formatUnsigned(digits + sizeof digits, static_cast<std::uint64_t>(pid));
    std::size_t at = 6;
    for (char* p = first; p < digits + sizeof digits; ++p) path[at++] = *p;
    const char* tail = "/stat";
    for (std::size_t i = 0; tail[i]; ++i) path[at++] = tail[i];
    path[at] = '\0';

    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* p = nullptr;
    for (ssize_t i = n - 1; i >= 0; --i)
        if (text[i] == ')') {
            p = text + i + 1;
            break;
        }
    if (!p) return 0;
    // After ')' come fields 3, 4, ...; skip to field 22.
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    std::uint64_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
    return value;
}

bool alive(const Tracked& t) { return t.startTime != 0 && startTimeOf(t.pid) == t.startTime; }

Tracked g_watched[4096];

[[noreturn]] void watchdogMain(int socket) {
    if (socket != 3) {
        dup2(socket, 3);
        close(socket);
    }
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    // No inherited socket or pipe of the client may stay open in here.
    if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
        for (int fd = 4; fd < 65536; ++fd) close(fd);

    std::size_t count = 0;
    for (;;) {
        Tracked t;
        const ssize_t n = recv(3, &t, sizeof t, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof t)) break;
        if (count == sizeof g_watched / sizeof g_watched[0]) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < count; ++i)
                if (alive(g_watched[i])) g_watched[kept++] = g_watched[i];
            count = kept;
        }
        if (count < sizeof g_watched / sizeof g_watched[0]) g_watched[count++] = t;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (alive(g_watched[i])) kill(g_watched[i].pid, SIGKILL);
    _exit(0);
}

// --- the client side --------------------------------------------------------

// Double fork: the watchdog is no child of the client, so the client's own
// children are only the ones it started.
int startWatchdog() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    const pid_t middle = fork();
    if (middle < 0) {
        close(pair[0]);
        close(pair[1]);
        return -1;
    }
    if (middle == 0) {
        if (fork() == 0) watchdogMain(pair[1]);
        _exit(0);
    }
    close(pair[1]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return pair[0];
}

void writeLog(const std::string& line) {
    const std::string& path = state().logPath;
    if (path.empty()) return;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

// Call with the mutex held: a new log file starts a new script.
void refreshLog() {
    auto& s = state();
    const char* path = std::getenv("TOVRA_NATIVE_STANDIN_LOG");
    const std::string now = path ? path : "";
    if (now != s.logPath) {
        s.logPath = now;
        s.calls.clear();
    }
}

std::optional<std::string> scripted(const std::string& name, std::size_t index) {
    const char* script = std::getenv(("TOVRA_NATIVE_ANSWER_" + name).c_str());
    if (!script) return std::nullopt;
    std::vector<std::string> items;
    std::string item;
    for (const char* p = script;; ++p) {
        if (*p == '|' || *p == '\0') {
            items.push_back(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return items[index < items.size() ? index : items.size() - 1];
}

char* give(const std::string& text) {
    auto& s = state();
    char* answer = static_cast<char*>(std::malloc(text.size() + 1));
    if (!answer) return nullptr;
    std::memcpy(answer, text.c_str(), text.size() + 1);
    s.live[answer] = s.nextId++;
    return answer;
}

// Records the call and hands out the scripted answer, or `fallback`.
char* answer(const std::string& name, const std::string& argument, const std::string& fallback) {
    auto& s = state();
    const std::size_t index = s.calls[name]++;
    const std::string text = scripted(name, index).value_or(fallback);
    char* result = nullptr;
    if (text == kInvalidUtf8) result = give("\xc3\x28 not UTF-8 \xff");
    else if (text != kNull) result = give(text);
    writeLog("call\t" + name + "\t" + argument + "\t" + (result ? std::to_string(s.live[result]) : "null"));
    return result;
}

char* simpleCall(const char* name, const char* argument, const char* fallback) {
    std::lock_guard lock(state().mutex);
    refreshLog();
    return answer(name, argument ? argument : "<null>", fallback);
}

std::string imageOf(std::int32_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string names;
    for (const char* file : {"/cmdline", "/comm"}) {
        const int fd = open((base + file).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[4096];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) continue;
        text[n] = '\0';
        std::string first(text);  // argv[0], or the name with its newline
        if (!first.empty() && first.back() == '\n') first.pop_back();
        const auto slash = first.rfind('/');
        if (slash != std::string::npos) first.erase(0, slash + 1);
        if (first == kSingBoxImage) return first;
        names = first;
    }
    return names;
}

// The job closes with the library, as the real one's handle does.
__attribute__((destructor)) void closeJob() {
    if (g_watchdog >= 0) close(g_watchdog);
    g_watchdog = -1;
}

}  // namespace

char* CheckFirewallRule() { return simpleCall("CheckFirewallRule", "", "false"); }
char* DeleteFirewallRule() { return simpleCall("DeleteFirewallRule", "", "OK"); }
char* AddFirewallRule(const char* executablePath) { return simpleCall("AddFirewallRule", executablePath, "OK"); }
char* CheckXrayFirewallRule() { return simpleCall("CheckXrayFirewallRule", "", "false"); }
char* DeleteXrayFirewallRule() { return simpleCall("DeleteXrayFirewallRule", "", "OK"); }
char* AddXrayFirewallRule(const char* executablePath) { return simpleCall("AddXrayFirewallRule", executablePath, "OK"); }

char* AssignToJobObject(std::int32_t pid) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    refreshLog();
    std::string outcome = "OK";
    const Tracked t{pid, 0, pid > 0 ? startTimeOf(pid) : 0};
    if (t.startTime == 0) {
        outcome = "Error: no process " + std::to_string(pid);
    } else {
        if (g_watchdog < 0) g_watchdog = startWatchdog();
        if (g_watchdog < 0 || send(g_watchdog, &t, sizeof t, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof t))
            outcome = "Error: the job watchdog is not running";
        else
            s.tracked.push_back(t);
    }
    return answer("AssignToJobObject", std::to_string(pid), outcome);
}

void StopSingBox() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    refreshLog();
    std::vector<Tracked> kept;
    for (const Tracked& t : s.tracked) {
        if (!alive(t)) continue;
        if (imageOf(t.pid) == kSingBoxImage) kill(t.pid, SIGKILL);
        kept.push_back(t);
    }
    s.tracked = std::move(kept);
    writeLog("call\tStopSingBox\t\tnone");
}

void FreeString(char* text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    refreshLog();
    const auto found = s.live.find(text);
    if (found == s.live.end()) {
        writeLog("free-unknown");
        return;
    }
    writeLog("free\t" + std::to_string(found->second));
    s.live.erase(found);
    std::free(text);
}
