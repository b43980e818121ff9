#pragma once

#include <QString>

namespace tovra {

// The installer's name on the update servers, taken from the download link:
// from the marker "WINDOWS_VirerOVU" to the end when the link holds it, else
// the link's last path segment. Only letters, digits, ".", "_" and "-" pass
// (no "..", no separators, nothing empty); anything else, and a link without
// a path, gives "update.exe".
QString _fileNameFromLink(const QString& link);

// Whether `name` may go into a server address and a remote path.
bool isSafeUpdateFileName(const QString& name);

}  // namespace tovra
