/*
 * Makes and checks folders that only Administrators and SYSTEM may change, and removes single
 * files from them. prepareOwnFolder walks the own parts from the outermost in; for each,
 * preparePart creates it with the protected access list or finds it there, and refusalOf then
 * opens it and hands its security descriptor to folderSecurityRefusal. A refused part that was
 * there before is renamed aside and made again once. removeOwnFile runs this whole check before
 * removeFileIn deletes through an open handle. In these functions an empty optional means success;
 * in adminDataFolder it means failure, with the reason in its error argument.
 */
#include "admin_folder.h"

#include "system_error_text.h"
#include "utf16_text.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <ctime>
#include <cwctype>
#include <vector>

namespace tovra::win32 {

namespace {

// Protected (no inherited entries); Administrators and SYSTEM full control,
// passed on to files and folders inside; owned by Administrators.
constexpr wchar_t kAdminOnly[] = L"O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// Every right by which a holder could change the folder, what it holds, or
// who may do so.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;

using system_support::systemFailure;

// A null or malformed SID counts as neither. The match is on these two SIDs themselves, so the SID
// of a user who is a member of Administrators does not pass.
bool isAdministratorsOrSystem(PSID sid) {
    return sid && IsValidSid(sid) && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                                      IsWellKnownSid(sid, WinLocalSystemSid));
}

// Owns one handle and closes it on every early return of the functions below. Its failure value is
// INVALID_HANDLE_VALUE, as CreateFileW returns it, so it does not fit calls that report failure
// with null. Copying is off because two owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE handle) : _handle(handle) {}
    ~Handle() {
        if (_handle != INVALID_HANDLE_VALUE) CloseHandle(_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return _handle; }

private:
    HANDLE _handle;
};

// Why the folder at `path` may not be used, or nothing.
std::optional<std::string> refusalOf(const std::string& path, const std::wstring& wide) {
    // The link itself, not what it points to, is what is checked.
    const Handle folder(CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (folder.get() == INVALID_HANDLE_VALUE) return systemFailure("cannot open " + path, GetLastError());
    // Attributes and access list are both read through this one handle, so they describe the same
    // object even if the path is renamed or replaced meanwhile.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder.get(), &information))
        return systemFailure("cannot read " + path, GetLastError());
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return path + " is not a folder";
    // A junction or a link to a folder carries the directory attribute too, so it passes the test
    // before and is caught only here.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return path + " is a link, not a folder";

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return systemFailure("cannot read the access list of " + path, status);
    std::optional<std::string> refusal = folderSecurityRefusal(path, descriptor);
    // GetSecurityInfo allocated the descriptor and leaves its release to the caller; the refusal
    // is a text of its own and outlives it.
    LocalFree(descriptor);
    return refusal;
}

// "<path>.refused-<UTC time>", with a count after it when that is taken.
std::string asideName(const std::string& path, int attempt) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_s(&utc, &now);
    // The stamp takes 16 characters and the end mark. It has no colons, which a Windows file name
    // cannot hold.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    // Attempt 0 adds no count, attempt 1 adds "-2", and attempt 9, the last that preparePart
    // makes, adds "-10".
    return path + ".refused-" + stamp + (attempt ? "-" + std::to_string(attempt + 1) : "");
}

// Makes the part with the protected access list: whether it was made, or
// was there already; the failure otherwise.
std::optional<std::string> createPart(const std::string& path, const std::wstring& wide, bool& made) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, &descriptor, nullptr))
        return systemFailure("cannot make the access list", GetLastError());
    // The access list is part of the creation, so a new folder at no time carries entries taken
    // from its parent. A folder that is there already keeps its own list, which refusalOf then has
    // to judge.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    made = CreateDirectoryW(wide.c_str(), &attributes) != 0;
    // Read before LocalFree, which may change the last error; it has a meaning only when nothing
    // was made.
    const DWORD code = GetLastError();
    LocalFree(descriptor);
    if (!made && code != ERROR_ALREADY_EXISTS) return systemFailure("cannot create " + path, code);
    return std::nullopt;
}

// Makes one missing part, leaves a good one as it is, and replaces a refused one that was there
// before. The parent must exist, because CreateDirectoryW makes a single level.
std::optional<std::string> preparePart(const std::string& path, std::vector<MovedAside>* movedAside) {
    std::wstring wide;
    try {
        wide = toWide(path);
    } catch (const std::exception& error) {
        return error.what();
    }
    bool made = false;
    if (auto failed = createPart(path, wide, made)) return failed;
    auto refusal = refusalOf(path, wide);
    // What this call made is not moved: the check is what the system gave it.
    if (made || !refusal) return refusal;

    // Somebody else's, or a link: kept, under a name that says so, and the
    // part made afresh. The rename moves a link itself, never its target.
    std::string aside;
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 10; ++attempt) {
        aside = asideName(path, attempt);
        // With flags of 0 the rename neither replaces a target nor copies to another volume. Only
        // a taken name leads to another attempt; any other failure, such as denied access, ends
        // the loop. After ten taken names the code is still set and the part stays refused.
        if (MoveFileExW(wide.c_str(), toWide(aside).c_str(), 0)) {
            // Clears the code that an earlier taken name left, or the test after the loop would
            // report a failure.
            code = ERROR_SUCCESS;
            break;
        }
        code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
    }
    if (code != ERROR_SUCCESS)
        return *refusal + "; it cannot be moved aside (" + system_support::systemErrorText(code) +
               "): an administrator can remove or rename " + path + ", then try again";
    if (movedAside) movedAside->push_back({path, aside, *refusal});
    // Something may have appeared at the path since the rename, and createPart accepts that as
    // already there, so the check has to run again. There is no second move: a refusal now ends
    // the call.
    if (auto failed = createPart(path, wide, made)) return failed;
    if (auto again = refusalOf(path, wide))
        return *again + " (the one there before was moved aside to " + aside + ")";
    return std::nullopt;
}

// The resolved path of an open handle, in upper case so that two of them compare without regard to
// case.
std::optional<std::wstring> finalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    // On success the length leaves out the end mark and is below the buffer size; for a buffer
    // that is too small it is the size needed, end mark included. With 260 places, a path of 300
    // characters gives 301, and the second call gets 302 places.
    if (length >= path.size()) {
        path.assign(length + 1, L'\0');
        length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    if (length == 0 || length >= path.size()) return std::nullopt;
    path.resize(length);
    for (wchar_t& c : path) c = static_cast<wchar_t>(std::towupper(c));
    return path;
}

// Returns the SID as text, or an empty string with the reason in the error argument.
// adminDataFolder uses it as a folder name, which keeps the accounts apart.
std::string currentUserSid(std::string& error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = systemFailure("the current user is unknown", GetLastError());
        return {};
    }
    DWORD size = 0;
    // This call has no buffer and is meant to fail: it only fills in the size, as SIDs differ in
    // length. If the size stays 0, the condition below goes straight to the error.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    std::string sid;
    wchar_t* text = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = toUtf8(text, static_cast<int>(wcslen(text)));
        LocalFree(text);
    } else {
        // Read before CloseHandle, which may change the last error.
        error = systemFailure("the current user's SID is unknown", GetLastError());
    }
    CloseHandle(token);
    return sid;
}

}  // namespace

// The first reason found is returned: descriptor, owner, protection, missing list, then the
// entries in order. The owner matters because an owner can rewrite the access list whatever its
// entries say.
std::optional<std::string> folderSecurityRefusal(const std::string& path, const void* securityDescriptor) {
    auto* descriptor = const_cast<void*>(securityDescriptor);
    if (!descriptor || !IsValidSecurityDescriptor(descriptor)) return "the access list of " + path + " cannot be read";
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return "the access list of " + path + " cannot be read";
    // Having no list and having a null list both open the folder to everybody, so both become null
    // here and end in the same refusal.
    if (!present) dacl = nullptr;
    std::optional<std::string> refusal;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!isAdministratorsOrSystem(owner)) {
        refusal = path + " is not owned by Administrators or SYSTEM";
    } else if (!GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED)) {
        // Without protection, a later change to the parent's list could add entries here, even if
        // the present ones pass.
        refusal = path + " takes entries from its parent's access list";
    } else if (!dacl) {
        refusal = path + " has no access list: everybody may write it";
    } else {
        // An empty list is accepted: it runs no round and gives nobody access.
        for (DWORD index = 0; index < dacl->AceCount && !refusal; ++index) {
            void* entry = nullptr;
            if (!GetAce(dacl, index, &entry)) {
                refusal = "the access list of " + path + " cannot be read";
                break;
            }
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            // Denials take rights away; every other kind of entry may give some.
            if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
            // Other kinds of entry may keep their SID at another place than the cast below
            // assumes, so they are refused rather than read.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                refusal = "the access list of " + path + " holds an entry of an unexpected kind";
                break;
            }
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            // One changing right is enough: an entry that lets Users read passes, and the same
            // entry with FILE_APPEND_DATA added is refused. Inheritance flags are not looked at,
            // so an entry meant only for the contents counts too, and an earlier denial does not
            // offset it.
            if ((allowed->Mask & kChangingRights) && !isAdministratorsOrSystem(sid))
                refusal = "the access list of " + path + " lets others than Administrators and SYSTEM write";
        }
    }
    return refusal;
}

std::optional<OwnFolder> adminDataFolder(const std::string& leaf, std::string& error) {
    wchar_t* programData = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData);
    std::string base;
    if (SUCCEEDED(result) && programData) base = toUtf8(programData, static_cast<int>(wcslen(programData)));
    // SHGetKnownFolderPath wants its pointer freed on failure too; null is allowed.
    CoTaskMemFree(programData);
    if (base.empty()) {
        error = systemFailure("the program-data folder is unknown", static_cast<DWORD>(result));
        return std::nullopt;
    }
    const std::string sid = currentUserSid(error);
    if (sid.empty()) return std::nullopt;
    // For a leaf of one part, the 3 own levels are the product folder, the SID folder and the
    // leaf. The program-data folder is their parent, so it is neither made nor checked.
    return OwnFolder{base + "\\Tovra VPN\\" + sid + "\\" + leaf, 3};
}

std::optional<std::string> prepareOwnFolder(const OwnFolder& folder, std::vector<MovedAside>* movedAside) {
    if (folder.ownLevels < 1) return "the folder has no part of its own";
    std::string path = folder.path;
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    // Steps back one separator for each own level. For "C:\P\T\S\L" with 3 levels, start goes from
    // 10 to 8, 6 and 4, so "C:\P" is the parent that must exist.
    std::size_t start = path.size();
    for (int level = 0; level < folder.ownLevels; ++level) {
        // An empty path has start at 0, where start - 1 would wrap round to a huge index.
        const std::size_t separator = start == 0 ? std::string::npos : path.find_last_of("\\/", start - 1);
        if (separator == std::string::npos || separator == 0) return "the folder has fewer parts than its own ones";
        start = separator;
    }
    if (path.find(':') != 1 && path.rfind("\\\\", 0) != 0) return "the folder is not an absolute path";
    // Outermost first, so an inner part is made inside a parent that has passed. In the example
    // the rounds take "C:\P\T", "C:\P\T\S" and the whole path, for which end is npos.
    for (std::size_t end = path.find_first_of("\\/", start + 1);; end = path.find_first_of("\\/", end + 1)) {
        if (const auto refusal = preparePart(path.substr(0, end), movedAside)) return refusal;
        if (end == std::string::npos) break;
    }
    return std::nullopt;
}

std::optional<std::string> removeOwnFile(const OwnFolder& folder, const std::string& name,
                                         std::vector<MovedAside>* movedAside) {
    // If the folder was moved aside here, the file went with it; the removal then finds nothing in
    // the new folder and reports success.
    if (const auto refusal = prepareOwnFolder(folder, movedAside)) return refusal;
    return removeFileIn(folder.path, name);
}

std::optional<std::string> removeFileIn(const std::string& folder, const std::string& name) {
    // A separator would lead out of the folder or deeper into it, and a colon could name an
    // alternate data stream.
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..")
        return "not a file name: " + name;
    const std::string path = folder + "\\" + name;
    std::wstring wideFolder;
    std::wstring widePath;
    try {
        wideFolder = toWide(folder);
        widePath = toWide(path);
    } catch (const std::exception& error) {
        return error.what();
    }
    // Held without delete sharing: the folder cannot be renamed, and so not
    // replaced by a link, until the file is gone.
    const Handle directory(CreateFileW(wideFolder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (directory.get() == INVALID_HANDLE_VALUE) return systemFailure("cannot open " + folder, GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(directory.get(), &information))
        return systemFailure("cannot read " + folder, GetLastError());
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return folder + " is a link, not a folder";
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return folder + " is not a folder";

    // The file itself, a link by that name included, never what it points to.
    const Handle file(CreateFileW(widePath.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Only a missing file counts as done; a folder that cannot be opened was reported above.
        if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return systemFailure("cannot open " + path, code);
    }
    if (!GetFileInformationByHandle(file.get(), &information))
        return systemFailure("cannot read " + path, GetLastError());
    // A real folder of this name is left alone, while a link to a folder goes on and is itself
    // removed.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path + " is a folder";
    // What was opened must lie in the folder that was checked.
    const auto folderPath = finalPath(directory.get());
    const auto filePath = finalPath(file.get());
    if (!folderPath || !filePath) return systemFailure("cannot tell where " + path + " is", GetLastError());
    // The file must lie directly in the folder: same beginning, a separator right after it, and no
    // further one. For folder "C:\A", "C:\AB\X" fails at the separator and "C:\A\B\X" at the last
    // test.
    if (filePath->size() <= folderPath->size() || filePath->compare(0, folderPath->size(), *folderPath) != 0 ||
        (*filePath)[folderPath->size()] != L'\\' ||
        filePath->find(L'\\', folderPath->size() + 1) != std::wstring::npos)
        return path + " is not in " + folder + ": a link leads elsewhere";

    // This only marks the file, which goes when its last handle closes. The file handle is
    // declared after the directory handle and so closes first, while the folder is still held.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return systemFailure("cannot remove " + path, GetLastError());
    return std::nullopt;
}

}  // namespace tovra::win32
