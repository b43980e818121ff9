#pragma once

// The downloaded installer, held open from its signature check until it has
// run. On Windows the handle shares reading only, so nobody can write,
// replace or delete the file in between. Qt-free: the client's updater and
// the Windows suite use it alike.

#include "installer_signer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovra::win32 {

class InstallerFile {
public:
    // `path` is absolute UTF-8. Throws std::runtime_error when it cannot be opened.
    explicit InstallerFile(const std::string& path);
    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    const std::string& path() const { return _path; }
    // The content as read through the held handle; throws on a read error.
    std::vector<std::uint8_t> readAll() const;
    // HANDLE on Windows, a file descriptor elsewhere.
    std::intptr_t nativeHandle() const { return _handle; }

private:
    std::string _path;
    std::intptr_t _handle;
};

// Checks the file's Authenticode signature (generic verification policy, no
// user interface, revocation of the whole chain from cached data only, so
// that an offline machine does not wait for the network) through the held
// handle, that the signing certificate's subject is the signer's publisher
// and that its SHA-256 thumbprint is one of the pinned ones. Gives the
// reason of a refusal, or nothing when the file passes. An empty publisher
// or pin refuses every file. Where Windows' trust verification does not
// exist, every file is refused.
std::optional<std::string> checkInstallerSignature(const InstallerFile& file, const InstallerSigner& signer);

}  // namespace tovra::win32
