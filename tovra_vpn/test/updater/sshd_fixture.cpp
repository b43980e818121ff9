/*
 * Runs a real sshd for a test, limited to key logins and to internal-sftp inside a chroot. start()
 * makes three key pairs, chooses and prepares the chroot folder, reads the key texts, writes
 * authorized_keys and sshd_config, launches the process and polls its port until a connection
 * succeeds. When it returns false, _error holds the reason. The port, the keys and filesDir() have
 * their values only after start(); the destructor stops the process before the temporary folders
 * go.
 */
#include "sshd_fixture.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovra::test {

namespace {

// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// sshd's rule for a chroot: the folder and every one above it belong to root
// and nobody else may write them.
bool chrootSafe(const QString& path) {
    // The walk starts at the folder itself: for /a/b it checks /a/b, /a and then /. Only reaching
    // / with each step passed gives true.
    QString at = QDir(path).absolutePath();
    for (;;) {
        struct stat info {};
        // stat follows links, so the target's owner and mode count, not the link's. A path that
        // cannot be examined is refused.
        if (::stat(QFile::encodeName(at).constData(), &info) != 0) return false;
        // Mode 0755 owned by root passes; 0775 fails on the group's write bit, and a
        // world-writable /tmp fails as well.
        if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
        if (at == QLatin1String("/")) return true;
        at = QFileInfo(at).path();
    }
}

// Port 0 makes the system pick an unused port. The probe closes on return, so that sshd can bind
// the number itself.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

SshdFixture::SshdFixture(const QString& parentDir) : _dir(parentDir + "/sshd-XXXXXX") {}

SshdFixture::~SshdFixture() {
    // Asks the process to end, kills it after five seconds, then waits again so that it has ended
    // before QProcess is destroyed. If the first wait succeeded, the second returns at once.
    if (_sshd.state() != QProcess::NotRunning) {
        _sshd.terminate();
        if (!_sshd.waitForFinished(5000)) _sshd.kill();
        _sshd.waitForFinished(5000);
    }
}

QString SshdFixture::user() const {
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

QString SshdFixture::filesDir() const { return _chroot ? _chroot->filePath("files") : QString(); }

bool SshdFixture::keygen(const QString& name) {
    QProcess keygen;
    // Leaves the private key in `name` and the public one in `name.pub`, both in _dir, where
    // start() reads them back.
    keygen.start("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", name, "-f", _dir.filePath(name)});
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0) {
        _error = "ssh-keygen: " + QString::fromLocal8Bit(keygen.readAllStandardError());
        return false;
    }
    return true;
}

QByteArray SshdFixture::log() {
    // Reading drains the process's buffer, so each call adds only what is new and _log keeps the
    // earlier text.
    _log += _sshd.readAllStandardError();
    return _log;
}

bool SshdFixture::start() {
    const QString sshd = QStringLiteral("/usr/sbin/sshd");
    if (!QFile::exists(sshd)) {
        _error = "openssh-server is not installed";
        return false;
    }
    // The chain stops at the first failure. keygen() sets _error itself, so an empty _error here
    // means that the folder was the problem.
    if (!_dir.isValid() || !keygen("host") || !keygen("other") || !keygen("login")) {
        if (_error.isEmpty()) _error = "no folder for sshd";
        return false;
    }
    // The chroot: root-owned and writable by nobody else, with /files inside.
    const QString chrootParent = chrootSafe(_dir.path()) ? _dir.path() : QStringLiteral("/run");
    _chroot = std::make_unique<QTemporaryDir>(chrootParent + "/tovra-sftp-XXXXXX");
    // The new folder belongs to the user who runs the test, so this second check passes only when
    // that user is root.
    if (!_chroot->isValid() || !chrootSafe(_chroot->path())) {
        _error = "no folder that sshd accepts as a chroot under " + chrootParent;
        return false;
    }
    QDir(_chroot->path()).mkpath("files");
    // This is mode 0755: others may enter and read, but only the owner writes, as the chroot rule
    // demands.
    QFile::setPermissions(_chroot->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
    // sshd refuses to run as root without its privilege-separation folder.
    if (geteuid() == 0) QDir().mkpath("/run/sshd");

    _loginKey = readAll(_dir.filePath("login")).toStdString();
    _hostKey = readAll(_dir.filePath("host.pub")).trimmed().toStdString();
    _otherKey = readAll(_dir.filePath("other.pub")).trimmed().toStdString();
    // Only the login key is authorized; the host and other keys open no session.
    writeAll(_dir.filePath("authorized_keys"), readAll(_dir.filePath("login.pub")));

    _port = freePort();
    // ForceCommand turns each session into SFTP whatever the client asks for, and internal-sftp
    // runs inside sshd, so the chroot needs no programs of its own. The first arg() fills %1; the
    // second fills %2 to %5 in one pass, so a percent sign in one path is not taken for the place
    // of another.
    const QString config = QStringLiteral(
                               "ListenAddress 127.0.0.1\n"
                               "Port %1\n"
                               "HostKey %2\n"
                               "PidFile none\n"
                               "UsePAM no\n"
                               "StrictModes no\n"
                               "LogLevel DEBUG1\n"
                               "PasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\n"
                               "PubkeyAuthentication yes\n"
                               "PermitRootLogin prohibit-password\n"
                               "AuthorizedKeysFile %3\n"
                               "AllowUsers %4\n"
                               "ChrootDirectory %5\n"
                               "ForceCommand internal-sftp\n"
                               "Subsystem sftp internal-sftp\n"
                               "AllowTcpForwarding no\n"
                               "X11Forwarding no\n")
                               .arg(_port)
                               .arg(_dir.filePath("host"), _dir.filePath("authorized_keys"), user(),
                                    _chroot->path());
    writeAll(_dir.filePath("sshd_config"), config.toUtf8());

    // -D keeps sshd in the foreground, so that QProcess follows the real server, and -e sends its
    // log to stderr, where log() reads it.
    _sshd.start(sshd, {"-D", "-e", "-f", _dir.filePath("sshd_config")});
    if (!_sshd.waitForStarted(10000)) {
        _error = "sshd did not start: " + _sshd.errorString();
        return false;
    }
    const bool listening = runLoopUntil(
        [this] {
            // A dead process ends the wait early instead of using up the 20 seconds; the check
            // after the loop tells this case from a successful connection.
            if (_sshd.state() == QProcess::NotRunning) return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, _port);
            return probe.waitForConnected(200);
        },
        std::chrono::seconds(20));
    if (!listening || _sshd.state() == QProcess::NotRunning) {
        _error = "sshd does not listen: " + QString::fromLocal8Bit(log());
        return false;
    }
    return true;
}

}  // namespace tovra::test
