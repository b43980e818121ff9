#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace tovra::test {

// A real OpenSSH server on 127.0.0.1 that serves only SFTP (internal-sftp),
// chrooted to a folder of its own, with a host key and a login key made when
// the test runs. `filesDir()` is what the client sees as "/files".
class SshdFixture {
public:
    // Keys and configuration go under `parentDir`. The chroot goes there too
    // when every folder above it is root's and writable by nobody else, as
    // sshd insists; otherwise (a checkout under /tmp) it goes under /run.
    explicit SshdFixture(const QString& parentDir);
    ~SshdFixture();

    // Starts sshd and waits until it accepts connections.
    bool start();
    const QString& error() const { return _error; }

    quint16 port() const { return _port; }
    QString user() const;
    std::string loginKey() const { return _loginKey; }     // private key text
    std::string hostKey() const { return _hostKey; }       // "ssh-ed25519 AAAA..."
    std::string otherHostKey() const { return _otherKey; } // a key the server does not have
    QString filesDir() const;
    // Everything sshd has logged so far.
    QByteArray log();

private:
    bool keygen(const QString& name);

    QTemporaryDir _dir;
    std::unique_ptr<QTemporaryDir> _chroot;
    QProcess _sshd;
    QByteArray _log;
    quint16 _port = 0;
    std::string _loginKey, _hostKey, _otherKey;
    QString _error;
};

}  // namespace tovra::test
