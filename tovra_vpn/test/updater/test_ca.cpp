/*
 * Makes a certificate authority and a server certificate signed by it with the openssl command,
 * then loads both certificates and the server key into Qt objects. The constructor does all the
 * work and gives up at the first failure, so callers check isValid() before they use the public
 * members.
 */
#include "test_ca.h"

#include <QFile>
#include <QProcess>

namespace tovra::test {

namespace {
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

bool TestCa::run(const QStringList& arguments) {
    QProcess openssl;
    // The commands name their files without a path, so they must run inside _dir.
    openssl.setWorkingDirectory(_dir.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        _error = QStringLiteral("openssl %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

TestCa::TestCa() {
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    QFile extensions(_dir.filePath("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) return;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl reads it.
    extensions.close();
    // The order matters: the third command signs the second one's request with the key and
    // certificate from the first.
    _valid = run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Tovra test CA", "-addext",
                   "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
              run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
              run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                   "server.crt", "-days", "2", "-extfile", "server.ext"});
    if (!_valid) return;
    caCertificate = QSslCertificate(readAll(_dir.filePath("ca.crt")), QSsl::Pem);
    serverCertificate = QSslCertificate(readAll(_dir.filePath("server.crt")), QSsl::Pem);
    serverKey = QSslKey(readAll(_dir.filePath("server.key")), QSsl::Ec, QSsl::Pem);
    // openssl may succeed and Qt still fail to parse the result, so validity is decided again on
    // the loaded objects.
    _valid = !caCertificate.isNull() && !serverCertificate.isNull() && !serverKey.isNull();
    if (!_valid) _error = QStringLiteral("the made certificates cannot be read");
    // Signing is done and the server key is in memory by now, so neither key file is needed any
    // more.
    QFile::remove(_dir.filePath("ca.key"));
    QFile::remove(_dir.filePath("server.key"));
}

}  // namespace tovra::test
