/*
 * Gives each Windows user a pipe name and a mutex name of their own, and checks that whoever is at
 * the other end of the pipe runs as that user. instanceChannel builds both names from the SID in
 * the process token, lockInstance turns the mutex name into a held lock, and primeChannel makes
 * the pipe's first instance with an explicit access list, so it has to run before another instance
 * of that name exists. peerIsCurrentUser and channelAccessRefusal inspect a pipe handle they do
 * not own and leave it open. SIDs travel as byte vectors, where empty means unknown and matches
 * nothing.
 */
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
    // This call is expected to fail: it only reports the needed size, and a size still 0 means the
    // token could not be queried.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
    return buffer;
}

// The SID inside a token buffer is a pointer into that same buffer, so it must be copied before
// the buffer goes. A null or invalid SID gives an empty vector.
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

// An unknown SID on either side is no match, so two failed lookups never count as the same user.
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
    // The token handle stays valid without the process handle, so this one can be closed before
    // the result is looked at.
    CloseHandle(process);
    if (!opened) return false;
    const TokenIdentity peer = identityOf(token);
    CloseHandle(token);
    const TokenIdentity self = currentIdentity();
    // Only the users are compared: an elevated and an unelevated process of one user can differ in
    // default owner but share the user SID.
    return !peer.user.empty() && sameSid(self.user, const_cast<BYTE*>(peer.user.data()));
}

// The pipe's owner is whoever made its first instance, and nobody can make
// a pipe owned by another account without administrator rights. The client's
// server asks Qt for user access, and Qt then makes the user its owner, also
// in an elevated client; a pipe made with the token's default owner belongs
// to the Administrators group when the maker is elevated, and wine gives a
// pipe no owner: then the server process's user decides. Another local user
// can make a pipe of this name first; its owner is that user, so the check
// refuses to hand anything over (a denial, never a leak).
bool serverIsCurrentUser(HANDLE pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool decided = false;
    bool ours = false;
    // The Administrators group does not tell which user made the pipe, so that owner, like a
    // missing one, leaves the decision to the process check below.
    if (owner && IsValidSid(owner) && !IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
        const TokenIdentity self = currentIdentity();
        ours = sameSid(self.user, owner) || sameSid(self.owner, owner);
        decided = true;
    }
    // `owner` points into the descriptor, so the comparison has to be finished before this.
    LocalFree(descriptor);
    // A usable owner is final, also when it is a stranger: the server's process is then not asked.
    if (decided) return ours;
    ULONG pid = 0;
    return GetNamedPipeServerProcessId(pipe, &pid) && processIsCurrentUser(pid);
}

// The pipe's owner says who made it, not who connected, so for a client only its process can
// answer.
bool clientIsCurrentUser(HANDLE pipe) {
    ULONG pid = 0;
    return GetNamedPipeClientProcessId(pipe, &pid) && processIsCurrentUser(pid);
}

}  // namespace

std::optional<InstanceChannel> instanceChannel(const std::string& base, std::string& error, const std::string&) {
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
    // With base "app" and user S-1-5-21-1-2-3-1001 the pipe is \\.\pipe\app-S-1-5-21-1-2-3-1001.
    // Pipe names are shared by the whole machine, so the SID keeps users apart.
    channel.name = "\\\\.\\pipe\\" + base + "-" + sid;
    channel.lockName = "Local\\" + base + "-" + sid;
    return channel;
}

// The mutex's existence is the lock; nobody waits on it or owns it. The system closes the handle
// when the process ends, even in a crash, so no stale lock remains.
std::shared_ptr<void> lockInstance(const std::string& lockName, std::string& error) {
    std::wstring name;
    try {
        name = toWide(lockName);
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    // Read at once and also on success: an existing mutex still gives a valid handle, and only
    // this code tells it from a new one.
    const DWORD code = GetLastError();
    if (!mutex) {
        // A mutex of that name that we may not open: another account made it.
        error = windowsError("cannot create " + lockName, code);
        return nullptr;
    }
    if (code == ERROR_ALREADY_EXISTS) {
        // Keeping this handle would keep the name alive after the real holder has gone.
        CloseHandle(mutex);
        error = "another process holds " + lockName;
        return nullptr;
    }
    return std::shared_ptr<void>(mutex, [](void* handle) { CloseHandle(static_cast<HANDLE>(handle)); });
}

// `end` is the end this process holds, so the check goes to the opposite one.
bool peerIsCurrentUser(std::intptr_t descriptor, ChannelEnd end) {
    HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    if (!pipe || pipe == INVALID_HANDLE_VALUE) return false;
    return end == ChannelEnd::client ? serverIsCurrentUser(pipe) : clientIsCurrentUser(pipe);
}

namespace {

// One of these bits is enough to count as writing. DELETE, WRITE_DAC and WRITE_OWNER are included
// because they allow changing the object or its access list.
constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                 FILE_CREATE_PIPE_INSTANCE | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                 GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr ACCESS_MASK kReadWrite = FILE_READ_DATA | FILE_WRITE_DATA;

// Generic rights count as covering everything; otherwise each wanted bit must be present. For
// kReadWrite (3), a mask of 1 gives 1 and fails, while 0x1F01FF gives 3 and passes.
bool covers(ACCESS_MASK mask, ACCESS_MASK wanted) {
    return (mask & GENERIC_ALL) || ((mask & GENERIC_READ) && (mask & GENERIC_WRITE)) || (mask & wanted) == wanted;
}

// The integrity level of the label in `sacl`; medium when there is none.
DWORD labelLevel(PACL sacl) {
    if (!sacl) return SECURITY_MANDATORY_MEDIUM_RID;
    for (DWORD index = 0; index < sacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(sacl, index, &entry)) continue;
        if (static_cast<const ACE_HEADER*>(entry)->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
        PSID sid = &static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(entry)->SidStart;
        if (!IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) continue;
        // The last sub-authority is the level: S-1-16-8192 gives 8192, which is medium. The count
        // was checked above, as 0 would make the index wrap.
        return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    }
    return SECURITY_MANDATORY_MEDIUM_RID;
}

}  // namespace

std::shared_ptr<void> primeChannel(const std::string& name, std::string& error) {
    const TokenIdentity self = currentIdentity();
    wchar_t* user = nullptr;
    if (self.user.empty() || !ConvertSidToStringSidW(const_cast<BYTE*>(self.user.data()), &user)) {
        error = windowsError("the current user's SID is unknown", GetLastError());
        return nullptr;
    }
    const std::wstring sid = user;
    LocalFree(user);
    // The user is owner; the protected list (P) takes no inherited entries and gives full access
    // to the user, Administrators (BA) and the system (SY) only. The label is medium with no
    // write-up, so an elevated maker's pipe stays writable for the user's unelevated programs,
    // while low-integrity ones are kept from writing.
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;FA;;;" + sid + L")(A;;FA;;;BA)(A;;FA;;;SY)S:(ML;;NW;;;ME)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = windowsError("the channel's security descriptor cannot be made", GetLastError());
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::wstring pipeName;
    try {
        pipeName = toWide(name);
    } catch (const std::exception& failed) {
        // The descriptor is a plain LocalAlloc block, so each way out after its creation has to
        // free it.
        LocalFree(descriptor);
        error = failed.what();
        return nullptr;
    }
    // Access, type, instance count and time-out as the local server gives its
    // own instances: every instance of a pipe must agree on them.
    HANDLE server = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                     PIPE_UNLIMITED_INSTANCES, 0, 0, 3000, &attributes);
    // Saved before LocalFree, which may change the last error. FILE_FLAG_FIRST_PIPE_INSTANCE makes
    // the creation fail when the name is already in use.
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (server == INVALID_HANDLE_VALUE) {
        error = windowsError("the channel cannot be made", code);
        return nullptr;
    }
    // Occupies the instance just made, so a real client is not connected to one that nobody
    // serves.
    HANDLE client = CreateFileW(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return std::shared_ptr<void>(server, [client](HANDLE held) {
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        CloseHandle(held);
    });
}

// An empty result means the channel is acceptable; otherwise the text gives the first reason
// found. The access list is judged first, then the integrity label.
std::optional<std::string> channelAccessRefusal(std::intptr_t descriptor) {
    HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    if (!pipe || pipe == INVALID_HANDLE_VALUE) return "no channel";
    const TokenIdentity self = currentIdentity();
    if (self.user.empty()) return windowsError("the current user's SID is unknown", GetLastError());

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptorOfDacl = nullptr;
    DWORD status = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &descriptorOfDacl);
    if (status != ERROR_SUCCESS) return windowsError("the channel's access list cannot be read", status);
    std::optional<std::string> refusal;
    bool userMayUse = false;
    // A null list grants everybody everything, whereas a list without entries grants nothing and
    // ends in the refusal after the loop.
    if (!dacl) {
        refusal = "the channel has no access list: everybody may write to it";
    } else {
        for (DWORD index = 0; index < dacl->AceCount && !refusal; ++index) {
            void* entry = nullptr;
            if (!GetAce(dacl, index, &entry)) continue;
            const BYTE type = static_cast<const ACE_HEADER*>(entry)->AceType;
            // A deny entry cannot open the pipe to another account, so it is no reason to refuse.
            if (type == ACCESS_DENIED_ACE_TYPE) continue;
            if (type != ACCESS_ALLOWED_ACE_TYPE) {
                refusal = "the channel's access list holds an entry of an unexpected kind";
                break;
            }
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if (sameSid(self.user, sid)) {
                // One entry must grant both reading and writing; rights split over two entries are
                // not added up.
                userMayUse = userMayUse || covers(allowed->Mask, kReadWrite);
            } else if ((allowed->Mask & kWriting) && !IsWellKnownSid(sid, WinBuiltinAdministratorsSid) &&
                       !IsWellKnownSid(sid, WinLocalSystemSid)) {
                refusal = "the channel's access list lets other accounts write to it";
            }
        }
        if (!refusal && !userMayUse) refusal = "the channel's access list does not let the current user connect";
    }
    // `dacl` points into this block, so the entries are not touched after it.
    LocalFree(descriptorOfDacl);
    if (refusal) return refusal;

    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptorOfLabel = nullptr;
    // The label is asked for by its own flag, since reading the full SACL would need a special
    // privilege.
    status = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl,
                             &descriptorOfLabel);
    if (status != ERROR_SUCCESS) return windowsError("the channel's integrity label cannot be read", status);
    const DWORD level = labelLevel(sacl);
    LocalFree(descriptorOfLabel);
    // High (12288) is refused; medium (8192) and lower levels pass.
    if (level > SECURITY_MANDATORY_MEDIUM_RID)
        return "the channel's integrity label is above medium: the user's unelevated programs cannot write to it";
    return std::nullopt;
}

}  // namespace tovra::win32
