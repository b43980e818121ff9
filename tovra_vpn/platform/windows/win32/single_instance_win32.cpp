#include "single_instance.h"

#include "utf16_text.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace tovra::win32 {

namespace {

std::string windowsError(const std::string& what, DWORD code) {
    return what + " (error " + std::to_string(code) + ")";
}

// TokenUser or TokenOwner of `token`, as a buffer that holds the SID.
std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
    return buffer;
}

std::vector<BYTE> copySid(PSID sid) {
    if (!sid || !IsValidSid(sid)) return {};
    const DWORD length = GetLengthSid(sid);
    std::vector<BYTE> copy(length);
    if (!CopySid(length, copy.data(), sid)) return {};
    return copy;
}

// The user and the default owner of new objects of `token`: an elevated
// administrator's objects belong to the Administrators group, not the user.
struct TokenIdentity {
    std::vector<BYTE> user;
    std::vector<BYTE> owner;
};

TokenIdentity identityOf(HANDLE token) {
    TokenIdentity identity;
    const std::vector<BYTE> user = tokenInformation(token, TokenUser);
    if (!user.empty()) identity.user = copySid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    const std::vector<BYTE> owner = tokenInformation(token, TokenOwner);
    if (!owner.empty()) identity.owner = copySid(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
    return identity;
}

TokenIdentity currentIdentity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    TokenIdentity identity = identityOf(token);
    CloseHandle(token);
    return identity;
}

bool sameSid(const std::vector<BYTE>& a, PSID b) {
    return !a.empty() && b && IsValidSid(b) && EqualSid(const_cast<BYTE*>(a.data()), b);
}

// Whether the process `pid` runs as the current user.
bool processIsCurrentUser(ULONG pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    HANDLE token = nullptr;
    const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token);
    CloseHandle(process);
    if (!opened) return false;
    const TokenIdentity peer = identityOf(token);
    CloseHandle(token);
    const TokenIdentity self = currentIdentity();
    return !peer.user.empty() && sameSid(self.user, const_cast<BYTE*>(peer.user.data()));
}

// The pipe's owner is whoever made its first instance, and nobody can make
// a pipe owned by another account without administrator rights. An
// elevated server's pipe belongs to the Administrators group, and wine
// gives a pipe no owner: then the server process's user decides.
bool serverIsCurrentUser(HANDLE pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool decided = false;
    bool ours = false;
    if (owner && IsValidSid(owner) && !IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
        const TokenIdentity self = currentIdentity();
        ours = sameSid(self.user, owner) || sameSid(self.owner, owner);
        decided = true;
    }
    LocalFree(descriptor);
    if (decided) return ours;
    ULONG pid = 0;
    return GetNamedPipeServerProcessId(pipe, &pid) && processIsCurrentUser(pid);
}

bool clientIsCurrentUser(HANDLE pipe) {
    ULONG pid = 0;
    return GetNamedPipeClientProcessId(pipe, &pid) && processIsCurrentUser(pid);
}

}  // namespace

std::optional<InstanceChannel> instanceChannel(const std::string& base, std::string& error) {
    TokenIdentity self = currentIdentity();
    if (self.user.empty()) {
        error = windowsError("the current user's SID is unknown", GetLastError());
        return std::nullopt;
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(self.user.data(), &text)) {
        error = windowsError("the current user's SID cannot be written", GetLastError());
        return std::nullopt;
    }
    const std::string sid = toUtf8(text, static_cast<int>(wcslen(text)));
    LocalFree(text);
    InstanceChannel channel;
    channel.name = "\\\\.\\pipe\\" + base + "-" + sid;
    channel.lockName = "Local\\" + base + "-" + sid;
    return channel;
}

std::shared_ptr<void> lockInstance(const std::string& lockName, std::string& error) {
    std::wstring name;
    try {
        name = toWide(lockName);
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD code = GetLastError();
    if (!mutex) {
        // A mutex of that name that we may not open: another account made it.
        error = windowsError("cannot create " + lockName, code);
        return nullptr;
    }
    if (code == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        error = "another process holds " + lockName;
        return nullptr;
    }
    return std::shared_ptr<void>(mutex, [](void* handle) { CloseHandle(static_cast<HANDLE>(handle)); });
}

bool peerIsCurrentUser(std::intptr_t descriptor, ChannelEnd end) {
    HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    if (!pipe || pipe == INVALID_HANDLE_VALUE) return false;
    return end == ChannelEnd::client ? serverIsCurrentUser(pipe) : clientIsCurrentUser(pipe);
}

}  // namespace tovra::win32
