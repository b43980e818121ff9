#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace tovra::test {

// A real OpenSSH server on 127.0.0.1 that serves only SFTP (internal-sftp),
// chrooted to a folder of its own, with a host key and a login key made when
// the test runs. `sftpRoot()/files` is what the client sees as "/files".
class SshdFixture {
public:
    // `parentDir` must lie on a path that only root can write (chroot's rule).
    explicit SshdFixture(const QString& parentDir);
    ~SshdFixture();

    // Starts sshd and waits until it accepts connections.
    bool start();
    const QString& error() const { return m_error; }

    quint16 port() const { return m_port; }
    QString user() const;
    std::string loginKey() const { return m_loginKey; }     // private key text
    std::string hostKey() const { return m_hostKey; }       // "ssh-ed25519 AAAA..."
    std::string otherHostKey() const { return m_otherKey; } // a key the server does not have
    QString filesDir() const;
    // Everything sshd has logged so far.
    QByteArray log();

private:
    bool keygen(const QString& name);

    QTemporaryDir m_dir;
    QProcess m_sshd;
    QByteArray m_log;
    quint16 m_port = 0;
    std::string m_loginKey, m_hostKey, m_otherKey;
    QString m_error;
};

}  // namespace tovra::test
