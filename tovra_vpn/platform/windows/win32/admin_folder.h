#pragma once

// Folders for what the elevated client runs or hands to the programs it
// starts (the installer, the cores' configurations and logs): only
// Administrators and SYSTEM may write them, so no program of the user can
// put a library beside the installer or rewrite a configuration before a
// core reads it. Qt-free.

#include <optional>
#include <string>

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

// Makes the folder's own parts that are missing (their parent must exist)
// and checks every own part, also those that were there before: the reason
// when one cannot be made or is refused, nothing when the folder may be used.
// Called before every use.
//
// Windows: a new part gets an explicit protected access list (no inherited
// entries): Administrators and SYSTEM full control, passed on to what it
// holds, owned by Administrators. A part is refused unless it is a folder
// (not a link or junction), owned by Administrators or SYSTEM, with a
// protected access list in which no entry lets anybody else write, delete,
// or change the list or the owner. Elsewhere (the stand-in of this machine):
// a new part gets mode 0700, one of this user is given 0700 again, and a
// part that is a link or not this user's is refused.
std::optional<std::string> prepareOwnFolder(const OwnFolder& folder);

#ifdef _WIN32
// The rule above for one part, on its security descriptor (owner and
// access list): the reason it is refused, or nothing.
std::optional<std::string> folderSecurityRefusal(const std::string& path, const void* securityDescriptor);
#endif

}  // namespace tovra::win32
