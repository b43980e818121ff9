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
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

TestCa::TestCa() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    QFile extensions(m_dir.filePath("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) return;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    m_valid = run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Tovra test CA", "-addext",
                   "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
              run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
              run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                   "server.crt", "-days", "2", "-extfile", "server.ext"});
    if (!m_valid) return;
    caCertificate = QSslCertificate(readAll(m_dir.filePath("ca.crt")), QSsl::Pem);
    serverCertificate = QSslCertificate(readAll(m_dir.filePath("server.crt")), QSsl::Pem);
    serverKey = QSslKey(readAll(m_dir.filePath("server.key")), QSsl::Ec, QSsl::Pem);
    m_valid = !caCertificate.isNull() && !serverCertificate.isNull() && !serverKey.isNull();
    if (!m_valid) m_error = QStringLiteral("the made certificates cannot be read");
    QFile::remove(m_dir.filePath("ca.key"));
    QFile::remove(m_dir.filePath("server.key"));
}

}  // namespace tovra::test
