#pragma once

#include "tovra_vpn/platform/windows/win32/admin_folder.h"
#include "tovra_vpn/platform/windows/win32/installer_file.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tovra {

// What one update needs from the deployment and from its surroundings.
struct UpdateSettings {
    // Gives the reason of a refusal, or nothing when the installer may run.
    using Verifier =
        std::function<std::optional<std::string>(const win32::InstallerFile&, const win32::InstallerSigner& signer)>;
    using ExitProcess = std::function<void(int code)>;

    // Absolute folder that holds "update.exe": on Windows one only
    // Administrators and SYSTEM may write (the installer runs elevated, and
    // its folder leads its library search), elsewhere a per-user one.
    QString updateDir;
    // How many of its last parts (itself included) are the client's own,
    // made and checked before every use (win32::prepareOwnFolder).
    int updateDirOwnLevels = 1;
    // HTTPS base address ending in "/".
    QString fileServerUrl;
    QString sftpHost;
    int sftpPort = 22;
    QString sftpUser;
    // Ed25519 key, OpenSSH private-key format, no pass phrase.
    std::string sftpPrivateKey;
    // The server's public key as one "type base64 [comment]" line.
    std::string sftpHostKey;
    // The module that carries SFTP over libssh; empty: the one beside the program.
    QString sftpModule;
    // The subject the installer's code-signing certificate must carry.
    std::string installerPublisher;
    // SHA-256 thumbprints of the certificates it may be signed with
    // (win32::InstallerSigner::certificateSha256).
    std::string installerSignerSha256;
    // An HTTPS source (and an SFTP read) that gets no bytes for this long fails.
    std::chrono::milliseconds inactivityLimit = std::chrono::seconds(30);
    // Trusted besides the system's authorities (tests: a CA made at test time).
    QList<QSslCertificate> extraCaCertificates;
    // Empty: win32::checkInstallerSignature.
    Verifier verifier;
    // Empty: ends the process.
    ExitProcess exitProcess;

    // The build's settings and the per-user update folder.
    static UpdateSettings fromBuild();
    // "<ProgramData>\Tovra VPN\<SID>\update" on Windows (empty when the
    // system cannot tell it), elsewhere the application-support folder
    // joined with "update".
    static QString defaultUpdateDir();
    // Makes the update folder's own parts and checks them: why it is
    // refused, or nothing.
    std::optional<std::string> updateDirRefusal() const;
    // Removes "update.exe" from the update folder once the folder passed the
    // same check, through no link (win32::removeOwnFile): nothing when it is
    // gone or was never there, else why not.
    std::optional<std::string> removeInstaller() const;

    QString installerPath() const;
    // The update folder alone (no keys or hooks): for what must outlive the updater.
    UpdateSettings folderOnly() const {
        UpdateSettings folder;
        folder.updateDir = updateDir;
        folder.updateDirOwnLevels = updateDirOwnLevels;
        return folder;
    }

private:
    // `use` on the update folder, once the folders above its own parts exist.
    std::optional<std::string> _withUpdateDir(
        const std::function<std::optional<std::string>(const win32::OwnFolder&)>& use) const;
};

}  // namespace tovra
