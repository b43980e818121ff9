#pragma once

// Folders for what the elevated client runs or hands to the programs it
// starts (the installer, the cores' configurations and logs): only
// Administrators and SYSTEM may write them, so no program of the user can
// put a library beside the installer or rewrite a configuration before a
// core reads it. Qt-free.

#include <optional>
#include <string>
#include <vector>

namespace tovra::win32 {

// A folder whose last `ownLevels` parts (the folder itself included) are the
// client's own: made by it and checked by it.
struct OwnFolder {
    std::string path;
    int ownLevels = 1;
};

// "<ProgramData>\Tovra VPN\<SID of the current user>\<leaf>" with its three
// last parts the client's own, on Windows. Nothing elsewhere (the caller
// keeps its own folder); nothing and why in `error` when the program-data
// folder or the user's SID is unknown.
std::optional<OwnFolder> adminDataFolder(const std::string& leaf, std::string& error);

// A part that was there before and failed the check, renamed beside itself
// under a name that says so ("<name>.refused-<UTC time>"), with what it holds.
struct MovedAside {
    std::string from;
    std::string to;
    // Why it was refused.
    std::string reason;
};

// Makes the folder's own parts that are missing (their parent must exist)
// and checks every own part, also those that were there before: the reason
// when one cannot be made or is refused, nothing when the folder may be used.
// Called before every use. A part that was there before and is refused
// (another account made it first, a link in its place) is moved aside, told
// in `movedAside`, and made afresh; only when that fails is the folder
// refused, with where it is and what to do.
//
// Windows: a new part gets an explicit protected access list (no inherited
// entries): Administrators and SYSTEM full control, passed on to what it
// holds, owned by Administrators. A part is refused unless it is a folder
// (not a link or junction), owned by Administrators or SYSTEM, with a
// protected access list in which no entry lets anybody else write, delete,
// or change the list or the owner. Elsewhere (the stand-in of this machine):
// a new part gets mode 0700, one of this user is given 0700 again, and a
// part that is a link or not this user's is refused.
std::optional<std::string> prepareOwnFolder(const OwnFolder& folder, std::vector<MovedAside>* movedAside = nullptr);

// Removes the file `name` (no path) from `folder`, after the folder passed
// prepareOwnFolder, without following a link: a link in the folder's place
// or in the file's is never gone through (a link named `name` is itself
// removed). Nothing when the file is gone or was never there, else why not.
std::optional<std::string> removeOwnFile(const OwnFolder& folder, const std::string& name,
                                         std::vector<MovedAside>* movedAside = nullptr);

// The removal alone, without the check of the folder's access list: the
// folder itself must be a folder, not a link, and the file's own path must
// lead into it.
std::optional<std::string> removeFileIn(const std::string& folder, const std::string& name);

#ifdef _WIN32
// The rule above for one part, on its security descriptor (owner and
// access list): the reason it is refused, or nothing.
std::optional<std::string> folderSecurityRefusal(const std::string& path, const void* securityDescriptor);
#endif

}  // namespace tovra::win32
