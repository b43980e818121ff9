#pragma once

#include <QString>

namespace tovra::standin {

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, made afresh by the openssl tool; nothing of it is committed.
struct TestAuthority {
    QString caCertificate;      // PEM path of the authority, for the client's trusted roots
    QString serverCertificate;  // PEM path
    QString serverKey;          // PEM path

    // Writes the files into `directory`; throws std::runtime_error on failure.
    static TestAuthority create(const QString& directory);
};

}  // namespace tovra::standin
