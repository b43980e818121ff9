/*
 * Holds the installer open, reads it, and decides whether its signature is acceptable. The check
 * runs from cheap to specific: the signer settings, then WinVerifyTrust on the held handle, then
 * the publisher name and the thumbprint of the signing certificate. The certificate is reached
 * through the state that WinVerifyTrust leaves open, so it must be examined before the closing
 * call. Each stage gives a reason for refusal, and an empty result means that all of them passed.
 */
#include "installer_file.h"
#include "utf16_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdexcept>

namespace tovra::win32 {

namespace {

std::string hex(LONG status) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// The leaf certificate of the first signer.
PCCERT_CONTEXT signerCertificate(HANDLE state) {
    // Everything reached from here belongs to the verification state: the caller must not free the
    // certificate, nor use it after the state is closed.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (!provider) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer) return nullptr;
    CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
    return certificate ? certificate->pCert : nullptr;
}

// The certificate's simple display name.
std::optional<std::wstring> subjectOf(PCCERT_CONTEXT certificate) {
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    // The length counts the terminator, so 1 means an empty name, which is treated as unreadable.
    if (length <= 1) return std::nullopt;
    std::wstring name(length, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    name.resize(length - 1);
    return name;
}

}  // namespace

std::optional<Sha256> sha256Digest(const std::uint8_t* data, std::size_t size) {
    // BCryptHashData takes a 32-bit length; a larger size would be cut by the cast and hash only
    // part of the data.
    if (size > 0xffffffffu) return std::nullopt;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return std::nullopt;
    Sha256 digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Each step runs only if the one before succeeded, so failures fall through to the shared
    // cleanup below.
    bool done = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    done = done && BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0));
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    // The hash object goes before the provider it was created from.
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) return std::nullopt;
    return digest;
}

namespace {

// Why the signing certificate is not the expected one, or nothing.
std::optional<std::string> signerRefusal(HANDLE state, const InstallerSigner& signer) {
    const PCCERT_CONTEXT certificate = signerCertificate(state);
    if (!certificate) return "the signer's certificate cannot be read";
    const auto subject = subjectOf(certificate);
    if (!subject) return "the signer's certificate cannot be read";
    // An exact comparison: a difference in case or spacing refuses the file.
    if (*subject != toWide(signer.publisher))
        return "signed by " + toUtf8(*subject) + ", not by the expected publisher";
    // Hashing the whole encoded certificate gives its SHA-256 thumbprint, the form in which the
    // pins are written.
    const auto leaf = sha256Digest(certificate->pbCertEncoded, certificate->cbCertEncoded);
    if (!leaf) return "the signer's certificate cannot be hashed";
    return signerPinRefusal(signer, *leaf);
}

}  // namespace

InstallerFile::InstallerFile(const std::string& path) : _path(path), _handle(0) {
    // Read sharing only: no writer, no rename, no delete while we hold it.
    HANDLE handle = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path + ": error " + std::to_string(GetLastError()));
    _handle = reinterpret_cast<std::intptr_t>(handle);
}

InstallerFile::~InstallerFile() { CloseHandle(reinterpret_cast<HANDLE>(_handle)); }

std::vector<std::uint8_t> InstallerFile::readAll() const {
    HANDLE handle = reinterpret_cast<HANDLE>(_handle);
    std::vector<std::uint8_t> content;
    std::uint8_t buffer[65536];
    // Supplies the read position explicitly, so readAll starts at the beginning no matter where
    // the handle's file pointer stands.
    OVERLAPPED at{};
    std::uint64_t offset = 0;
    for (;;) {
        // The 64-bit offset is split in two halves: 4 GiB plus 65536 gives Offset 65536 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &got, &at)) {
            // With an OVERLAPPED position, reading at the end of the file fails with this code
            // instead of succeeding with 0 bytes; both count as the end.
            if (GetLastError() == ERROR_HANDLE_EOF) return content;
            throw std::runtime_error("cannot read " + _path + ": error " + std::to_string(GetLastError()));
        }
        if (got == 0) return content;
        content.insert(content.end(), buffer, buffer + got);
        offset += got;
    }
}

std::optional<std::string> checkInstallerSignature(const InstallerFile& file, const InstallerSigner& signer) {
    if (const auto refusal = signerSettingsRefusal(signer)) return refusal;
    // Must outlive both WinVerifyTrust calls, since fileInfo keeps only a pointer to its
    // characters.
    const std::wstring path = toWide(file.path());

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    // Verifies through the handle already held, so the bytes checked are those of the file kept
    // open, not of whatever the path names.
    fileInfo.hFile = reinterpret_cast<HANDLE>(file.nativeHandle());

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation of every certificate of the chain, from what the system
    // has cached only, so an offline machine does not wait for the network:
    // only a revocation already in the cache refuses. The thumbprint pin is
    // what guards.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    // Keeps the provider's state alive in hWVTStateData after the call, so that signerRefusal can
    // read the certificate.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN | WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE in place of a window tells the provider that no user is present.
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::optional<std::string> refusal;
    if (status != ERROR_SUCCESS) {
        refusal = "signature check failed (" + hex(status) + ")";
    } else {
        refusal = signerRefusal(data.hWVTStateData, signer);
    }
    // Runs after a failed verification too, because the state is allocated either way. `refusal`
    // owns its text, so it survives the close.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return refusal;
}

}  // namespace tovra::win32
