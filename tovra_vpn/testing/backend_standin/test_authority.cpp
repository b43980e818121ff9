/*
 * Makes a short-lived certificate authority and a server certificate signed by it, by running the
 * openssl tool step by step. Each step leaves files that the signing at the end reads, so the
 * order is fixed: authority, server key with its request, extensions, signature. A step that fails
 * throws, and what was written before it stays in the directory. After success the signing key,
 * the request and the extension file are removed.
 */
#include "test_authority.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <stdexcept>

namespace tovra::standin {

namespace {

// The arguments go to the program as a list, without a shell, so paths with spaces need no
// quoting. Merged channels put openssl's error output into the exception text.
void runOpenssl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("openssl", arguments);
    if (!process.waitForStarted(10000)) throw std::runtime_error("cannot start openssl");
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAll().toStdString());
}

}  // namespace

TestAuthority TestAuthority::create(const QString& directory) {
    TestAuthority authority{directory + "/ca.pem", directory + "/server.pem", directory + "/server.key"};
    const QString caKey = directory + "/ca.key";
    const QString request = directory + "/server.csr";
    const QString extensions = directory + "/server.ext";
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                caKey, "-out", authority.caCertificate, "-days", "3", "-subj", "/CN=Tovra stand-in test authority",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                authority.serverKey, "-out", request, "-subj", "/CN=127.0.0.1"});
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the certificate extensions");
    // TLS clients match the address they connect to against subjectAltName, and an IP address
    // needs an IP entry; the common name in the request is not enough.
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    ext.close();
    // Dropping two bits of the 64 keeps the number below 2^62, so it is positive even as a signed
    // value.
    const QString serial = QString::number(QRandomGenerator::system()->generate64() >> 2);
    runOpenssl({"x509", "-req", "-in", request, "-CA", authority.caCertificate, "-CAkey", caKey, "-set_serial", serial,
                "-out", authority.serverCertificate, "-days", "2", "-extfile", extensions});
    QFile::remove(caKey);  // nobody needs to sign anything else
    QFile::remove(request);
    QFile::remove(extensions);
    return authority;
}

}  // namespace tovra::standin
