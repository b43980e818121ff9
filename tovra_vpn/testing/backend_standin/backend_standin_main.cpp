// The stand-in backend: HTTPS on 127.0.0.1 with a test authority made at
// start, plus a plain control channel on loopback for scripting answers.
// Prints one JSON line when ready: {"port", "control_port", "plain_port", "ca"}.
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

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

using namespace tovra::standin;

#ifdef __linux__
namespace {
// Both ends of one socket pair: the signal handler writes to [1], the event loop watches [0]. They
// stay -1 until main() has made the pair, and the handler is installed only after that.
int g_signalPipe[2] = {-1, -1};
// Runs in signal context, where only async-signal-safe calls such as write() are allowed. It
// therefore touches nothing of Qt and only sends a byte, which wakes the notifier in main().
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
    QCommandLineOption mirrorsOption("mirrors", "also listen on 127.0.0.2 and up, N addresses (at most 10)", "count", "0");
    QCommandLineOption fallbackOption("fallback-ports", "take a free port where a requested one is taken");
    parser.addOptions({portOption, controlOption, dirOption, parentOption, mirrorsOption, fallbackOption});
    parser.process(app);
#ifdef __linux__
    // A test that crashes must not leave its backend behind.
    if (parser.isSet(parentOption)) prctl(PR_SET_PDEATHSIG, SIGTERM);
    // SIGTERM ends the event loop, so the temporary authority is removed.
    std::unique_ptr<QSocketNotifier> terminated;
    // The order matters: pair, notifier, connection, and only then the handler, so a signal never
    // meets a half-built path. If the pair cannot be made, SIGTERM keeps its default action and
    // ends the process without running destructors.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        terminated = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(terminated.get(), &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, onTerminate);
    }
#endif

    // Lives at the scope of main(), because the folder is deleted with this object. It stays null
    // when --dir names a folder, and that folder is left in place at the end.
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
    // QSslKey has to be told the algorithm; Ec matches the prime256v1 key that
    // TestAuthority::create() makes. Another key type there needs a change here too.
    const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    // Unreadable PEM does not throw in Qt; it gives null objects, which would otherwise show up
    // only later as failing handshakes.
    if (certificate.isNull() || key.isNull()) {
        std::cerr << "cannot load the server certificate\n";
        return 1;
    }

    // Must be declared before the control server, which keeps a reference to it; destruction in
    // reverse order then ends the control server first.
    BackendStandin backend;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
    // Text that is not a number becomes 0, so no mirrors, and the clamp also turns -3 into 0.
    const int mirrors = std::clamp(parser.value(mirrorsOption).toInt(), 0, kMaxMirrors);
    // A local run asks for the ports of its last start, so the links stored
    // then still reach this backend; another program may hold them by now.
    const bool fallback = parser.isSet(fallbackOption);
    // Text that is not a number gives 0, which means any free port.
    const auto requested = [&parser](const QCommandLineOption& option) {
        return static_cast<quint16>(parser.value(option).toUInt());
    };
    quint16 port = backend.listenLocal(tls, requested(portOption), mirrors);
    // A second try makes sense only after a definite port was refused: a request for 0 already
    // asked for any free one. Callers have to read the real port from the ready line.
    if (port == 0 && fallback && requested(portOption) != 0) port = backend.listenLocal(tls, 0, mirrors);
    const quint16 plainPort = backend.listenPlain(0);
    ControlServer control(backend);
    quint16 controlPort = control.listen(QHostAddress::LocalHost, requested(controlOption));
    if (controlPort == 0 && fallback && requested(controlOption) != 0)
        controlPort = control.listen(QHostAddress::LocalHost, 0);
    // Checked before anything is printed, so whoever starts the program gets either a complete
    // ready line or an error and exit code 1.
    if (port == 0 || controlPort == 0 || plainPort == 0) {
        std::cerr << "cannot listen on 127.0.0.1\n";
        return 1;
    }
    const Json ready = {{"port", port},
                        {"control_port", controlPort},
                        {"plain_port", plainPort},
                        {"ca", authority.caCertificate.toStdString()}};
    // The flush of std::endl is needed: stdout is buffered when it is a pipe, and exec() keeps
    // running, so a waiting parent might not see the line.
    std::cout << ready.dump() << std::endl;
    // quit() makes exec() return here, so the locals are destroyed and a temporary authority
    // folder goes with them.
    return app.exec();
}
