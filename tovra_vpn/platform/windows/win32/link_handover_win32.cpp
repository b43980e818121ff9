#include "link_handover.h"

#include "single_instance.h"
#include "system_error_text.h"
#include "utf16_text.h"

#include <shellapi.h>

#include <algorithm>
#include <memory>

namespace tovra::win32 {

namespace {

using Clock = std::chrono::steady_clock;

using system_support::systemFailure;

// Whether a process holds the lock: an elevated client's lock cannot be
// opened by the user's unelevated programs, but it is there.
bool lockExists(const std::wstring& lockName) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, lockName.c_str());
    if (mutex) {
        CloseHandle(mutex);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

std::optional<HandOver> startClient(const std::string& clientExe, const std::string& link, std::string& error) {
    const std::wstring exe = toWide(clientExe);
    const std::wstring folder =
        exe.substr(0, exe.find_last_of(L"\\/") == std::wstring::npos ? 0 : exe.find_last_of(L"\\/"));
    const std::wstring parameters = link.empty() ? std::wstring() : quotedArgument(toWide(link));
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    // Returns once it has started; this program ends right after.
    start.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    start.lpFile = exe.c_str();
    start.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    start.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&start)) {
        error = systemFailure("cannot start " + clientExe, GetLastError());
        return std::nullopt;
    }
    return HandOver::clientStarted;
}

bool writeAll(HANDLE pipe, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD step = 0;
        if (!WriteFile(pipe, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &step, nullptr))
            return false;
        written += step;
    }
    // Returns once the client has read it all.
    FlushFileBuffers(pipe);
    return true;
}

// What a writer thread reports; shared with it, since a thread whose write
// cannot be cancelled is left to end with the process.
struct Write {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::string bytes;
    bool written = false;
    DWORD code = ERROR_SUCCESS;
};

DWORD WINAPI writeOnThread(void* argument) {
    const std::unique_ptr<std::shared_ptr<Write>> held(static_cast<std::shared_ptr<Write>*>(argument));
    Write& write = **held;
    write.written = writeAll(write.pipe, write.bytes);
    if (!write.written) write.code = GetLastError();
    return 0;
}

// writeAll within `limit`: a client that takes the connection but reads
// nothing does not hold this program for ever.
std::optional<std::string> writeWithin(HANDLE pipe, const std::string& bytes, std::chrono::milliseconds limit) {
    auto write = std::make_shared<Write>();
    write->pipe = pipe;
    write->bytes = bytes;
    auto* argument = new std::shared_ptr<Write>(write);
    HANDLE thread = CreateThread(nullptr, 0, writeOnThread, argument, 0, nullptr);
    if (!thread) {
        delete argument;
        return systemFailure("cannot hand the link over", GetLastError());
    }
    const DWORD waited = WaitForSingleObject(thread, static_cast<DWORD>(limit.count()));
    if (waited != WAIT_OBJECT_0) {
        // A few tries: the thread may not have begun to write yet.
        for (int attempt = 0; attempt < 10 && WaitForSingleObject(thread, 0) != WAIT_OBJECT_0; ++attempt) {
            CancelSynchronousIo(thread);
            WaitForSingleObject(thread, 100);
        }
        CloseHandle(thread);
        return "the running client did not take the link in time";
    }
    CloseHandle(thread);
    if (!write->written) return systemFailure("cannot hand the link over", write->code);
    return std::nullopt;
}

}  // namespace

std::wstring quotedArgument(const std::wstring& text) {
    if (!text.empty() && text.find_first_of(L" \t\n\v\"") == std::wstring::npos) return text;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote, and the quote, are escaped; others stay.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Those before the closing quote are doubled.
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::optional<HandOver> handOverLink(const std::string& base, const std::string& link, const std::string& clientExe,
                                     std::chrono::milliseconds limit, std::string& error) {
    try {
        const std::optional<InstanceChannel> channel = instanceChannel(base, error);
        if (!channel) return std::nullopt;
        const std::wstring pipeName = toWide(channel->name);
        const std::wstring lockName = toWide(channel->lockName);
        const Clock::time_point deadline = Clock::now() + limit;
        HANDLE pipe = INVALID_HANDLE_VALUE;
        for (;;) {
            pipe = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe != INVALID_HANDLE_VALUE) break;
            const DWORD code = GetLastError();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (code == ERROR_PIPE_BUSY) {
                if (left.count() <= 0) {
                    error = "the running client did not take the link in time";
                    return std::nullopt;
                }
                WaitNamedPipeW(pipeName.c_str(), static_cast<DWORD>(std::min<std::int64_t>(left.count(), 500)));
                continue;
            }
            if (!lockExists(lockName)) return startClient(clientExe, link, error);
            // A client that has just started and does not listen yet.
            if (left.count() <= 0) {
                error = systemFailure("the running client does not listen for links", code);
                return std::nullopt;
            }
            Sleep(static_cast<DWORD>(std::min<std::int64_t>(left.count(), 50)));
        }
        std::optional<HandOver> result = HandOver::delivered;
        if (!peerIsCurrentUser(reinterpret_cast<std::intptr_t>(pipe), ChannelEnd::client)) {
            error = "the channel for links is held by another user; nothing is handed over";
            result = std::nullopt;
        } else {
            // What is left of the limit, but a moment at least.
            const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                       std::chrono::milliseconds(1000));
            if (auto failed = writeWithin(pipe, link + "\n", left)) {
                error = *failed;
                result = std::nullopt;
            }
        }
        CloseHandle(pipe);
        return result;
    } catch (const std::exception& failed) {
        error = failed.what();
        return std::nullopt;
    }
}

}  // namespace tovra::win32
