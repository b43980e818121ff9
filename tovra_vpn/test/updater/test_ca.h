#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace tovra::test {

// A certificate authority and a server certificate for 127.0.0.1, made with
// openssl when the test runs; nothing private is kept after it.
class TestCa {
public:
    TestCa();
    bool isValid() const { return _valid; }
    const QString& error() const { return _error; }

    QSslCertificate caCertificate;
    QSslCertificate serverCertificate;
    QSslKey serverKey;

private:
    bool run(const QStringList& arguments);

    QTemporaryDir _dir;
    bool _valid = false;
    QString _error;
};

}  // namespace tovra::test
