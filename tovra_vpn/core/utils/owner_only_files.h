#pragma once

#include <QFileDevice>
#include <QString>

namespace tovra::owner_only_files {

// What the client writes (keys, tokens, user ids, secrets, logs) is for the
// user alone. On Windows modes are left alone: the store and the log sit in
// the user's own AppData, whose access list already keeps others out, and the
// cores' files in a folder whose access list only Administrators and SYSTEM
// pass (platform/windows/win32/admin_folder.h), which what is made in it takes.
inline constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kFolder = kFile | QFileDevice::ExeOwner;

// Gives an existing file or folder the owner-only mode of its kind; false
// when that fails. A missing path is left missing (true).
bool restrictToOwner(const QString& path);

// The same for a file this process has open (a save's new copy, which
// otherwise takes the mode of the file it replaces).
bool restrictToOwner(QFileDevice& file);

// Creates the folder with its missing parents; the folder itself (not the
// parents) becomes owner-only, also when it was there before. False when it
// cannot be created or restricted.
bool makeFolder(const QString& path);

}  // namespace tovra::owner_only_files
