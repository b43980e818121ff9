#include "sshd_fixture.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>
#include <pwd.h>

namespace tovra::test {

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

SshdFixture::SshdFixture(const QString& parentDir) : m_dir(parentDir + "/sshd-XXXXXX") {}

SshdFixture::~SshdFixture() {
    if (m_sshd.state() != QProcess::NotRunning) {
        m_sshd.terminate();
        if (!m_sshd.waitForFinished(5000)) m_sshd.kill();
        m_sshd.waitForFinished(5000);
    }
}

QString SshdFixture::user() const {
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

QString SshdFixture::filesDir() const { return m_dir.filePath("root/files"); }

bool SshdFixture::keygen(const QString& name) {
    QProcess keygen;
    keygen.start("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", name, "-f", m_dir.filePath(name)});
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0) {
        m_error = "ssh-keygen: " + QString::fromLocal8Bit(keygen.readAllStandardError());
        return false;
    }
    return true;
}

QByteArray SshdFixture::log() {
    m_log += m_sshd.readAllStandardError();
    return m_log;
}

bool SshdFixture::start() {
    const QString sshd = QStringLiteral("/usr/sbin/sshd");
    if (!QFile::exists(sshd)) {
        m_error = "openssh-server is not installed";
        return false;
    }
    if (!m_dir.isValid() || !keygen("host") || !keygen("other") || !keygen("login")) {
        if (m_error.isEmpty()) m_error = "no folder for sshd";
        return false;
    }
    // The chroot: root-owned and writable by nobody else, with /files inside.
    QDir(m_dir.path()).mkpath("root/files");
    QFile::setPermissions(m_dir.filePath("root"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                     QFile::ExeOther);
    // sshd refuses to run as root without its privilege-separation folder.
    if (geteuid() == 0) QDir().mkpath("/run/sshd");

    m_loginKey = readAll(m_dir.filePath("login")).toStdString();
    m_hostKey = readAll(m_dir.filePath("host.pub")).trimmed().toStdString();
    m_otherKey = readAll(m_dir.filePath("other.pub")).trimmed().toStdString();
    writeAll(m_dir.filePath("authorized_keys"), readAll(m_dir.filePath("login.pub")));

    m_port = freePort();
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
                               .arg(m_port)
                               .arg(m_dir.filePath("host"), m_dir.filePath("authorized_keys"), user(),
                                    m_dir.filePath("root"));
    writeAll(m_dir.filePath("sshd_config"), config.toUtf8());

    m_sshd.start(sshd, {"-D", "-e", "-f", m_dir.filePath("sshd_config")});
    if (!m_sshd.waitForStarted(10000)) {
        m_error = "sshd did not start: " + m_sshd.errorString();
        return false;
    }
    const bool listening = runLoopUntil(
        [this] {
            if (m_sshd.state() == QProcess::NotRunning) return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            return probe.waitForConnected(200);
        },
        std::chrono::seconds(20));
    if (!listening || m_sshd.state() == QProcess::NotRunning) {
        m_error = "sshd does not listen: " + QString::fromLocal8Bit(log());
        return false;
    }
    return true;
}

}  // namespace tovra::test
