// The stand-in backend: HTTPS on 127.0.0.1 with a test authority made at
// start, plus a plain control channel on loopback for scripting answers.
// Prints one JSON line when ready: {"port", "control_port", "ca"}.
#include "backend_standin.h"
#include "test_authority.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

#ifdef __linux__
#include <QSocketNotifier>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdio>
#include <iostream>
#include <memory>

using namespace tovra::standin;

#ifdef __linux__
namespace {
int g_signalPipe[2] = {-1, -1};
void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}
}  // namespace
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Stand-in backend for tests and local runs");
    parser.addHelpOption();
    QCommandLineOption portOption("port", "HTTPS port on 127.0.0.1 (0: any free one)", "port", "0");
    QCommandLineOption controlOption("control-port", "control port on 127.0.0.1 (0: any free one)", "port", "0");
    QCommandLineOption dirOption("dir", "folder for the test authority (default: a temporary one)", "dir");
    QCommandLineOption parentOption("exit-with-parent", "end when the starting process ends (tests)");
    parser.addOptions({portOption, controlOption, dirOption, parentOption});
    parser.process(app);
#ifdef __linux__
    // A test that crashes must not leave its backend behind.
    if (parser.isSet(parentOption)) prctl(PR_SET_PDEATHSIG, SIGTERM);
    // SIGTERM ends the event loop, so the temporary authority is removed.
    std::unique_ptr<QSocketNotifier> terminated;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        terminated = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(terminated.get(), &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, onTerminate);
    }
#endif

    std::unique_ptr<QTemporaryDir> temporary;
    QString directory = parser.value(dirOption);
    if (directory.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        if (!temporary->isValid()) {
            std::cerr << "cannot create a temporary folder\n";
            return 1;
        }
        directory = temporary->path();
    } else if (!QDir().mkpath(directory)) {
        std::cerr << "cannot create " << directory.toStdString() << "\n";
        return 1;
    }

    TestAuthority authority;
    try {
        authority = TestAuthority::create(directory);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    QFile certFile(authority.serverCertificate);
    QFile keyFile(authority.serverKey);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        std::cerr << "cannot read the server certificate\n";
        return 1;
    }
    const QSslCertificate certificate(certFile.readAll(), QSsl::Pem);
    const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        std::cerr << "cannot load the server certificate\n";
        return 1;
    }

    BackendStandin backend;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
    const quint16 port = backend.listenLocal(tls, static_cast<quint16>(parser.value(portOption).toUInt()));
    ControlServer control(backend);
    const quint16 controlPort =
        control.listen(QHostAddress::LocalHost, static_cast<quint16>(parser.value(controlOption).toUInt()));
    if (port == 0 || controlPort == 0) {
        std::cerr << "cannot listen on 127.0.0.1\n";
        return 1;
    }
    const Json ready = {{"port", port}, {"control_port", controlPort}, {"ca", authority.caCertificate.toStdString()}};
    std::cout << ready.dump() << std::endl;
    return app.exec();
}
