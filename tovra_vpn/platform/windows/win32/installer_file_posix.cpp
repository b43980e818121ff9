// This machine has no Authenticode: the installer check refuses every file,
// so nothing downloaded runs unless a test puts its own verifier in.
#include "installer_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tovra::win32 {

// When opening fails the constructor throws, so the destructor does not run and there is no
// descriptor to close.
InstallerFile::InstallerFile(const std::string& path) : _path(path), _handle(-1) {
    // O_CLOEXEC keeps the descriptor from leaking into a program this process executes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    _handle = fd;
}

InstallerFile::~InstallerFile() { ::close(static_cast<int>(_handle)); }

std::vector<std::uint8_t> InstallerFile::readAll() const {
    std::vector<std::uint8_t> content;
    std::uint8_t buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset and leaves the descriptor's position alone, so each call to
        // readAll starts at the beginning. A short read is fine, as the offset advances by what
        // arrived.
        const ssize_t got = ::pread(static_cast<int>(_handle), buffer, sizeof buffer, offset);
        if (got < 0) {
            // A signal interrupted the read before any data came; the same offset is tried again.
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot read " + _path + ": " + std::strerror(errno));
        }
        if (got == 0) return content;
        content.insert(content.end(), buffer, buffer + got);
        offset += got;
    }
}

std::optional<std::string> checkInstallerSignature(const InstallerFile&, const InstallerSigner& signer) {
    // Faulty settings are reported first, in the same order as on Windows.
    if (const auto refusal = signerSettingsRefusal(signer)) return refusal;
    return "no Authenticode verification on this system";
}

}  // namespace tovra::win32
