#pragma once

// Who must have signed the downloaded installer: the publisher's name and
// the SHA-256 thumbprints of the certificates it may sign with. Qt-free and
// portable, so the comparison is tested on both systems.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::win32 {

using Sha256 = std::array<std::uint8_t, 32>;

struct InstallerSigner {
    // The simple display name of the signing certificate's subject.
    std::string publisher;
    // SHA-256 thumbprints of the signing (leaf) certificates accepted, as hex
    // (any case, ':' or spaces between bytes allowed), separated by commas
    // so that a renewed certificate can be pinned before the switch.
    std::string certificateSha256;
};

// The thumbprints of a pin setting; none when the text is empty or any
// entry is not 32 bytes of hex.
std::optional<std::vector<Sha256>> parseSignerPins(std::string_view setting);

// Why the settings cannot accept any installer (empty publisher, empty or
// malformed pin), or nothing. Checked before anything is verified.
std::optional<std::string> signerSettingsRefusal(const InstallerSigner& signer);

// Why a signing certificate with the thumbprint `leaf` is not one of the
// pinned ones, or nothing when it is.
std::optional<std::string> signerPinRefusal(const InstallerSigner& signer, const Sha256& leaf);

// Lower-case hex without separators.
std::string toHex(const Sha256& digest);

#ifdef _WIN32
// SHA-256 by the system's own provider; none when it fails.
std::optional<Sha256> sha256Digest(const std::uint8_t* data, std::size_t size);
#endif

}  // namespace tovra::win32
