#include "standin_cue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTimer>

#include <poll.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char** environ;

namespace tovra::standin {
namespace {

QByteArray env(const char* prefix, const char* name) {
    return qgetenv((QByteArray(prefix) + "_" + name).constData());
}

}  // namespace

Cue readCue(const char* prefix) {
    Cue cue;
    const QByteArray action = env(prefix, "ACTION");
    if (action == "fatal") cue.action = Cue::Action::fatal;
    else if (action == "exit") cue.action = Cue::Action::exit;
    else if (action == "hang") cue.action = Cue::Action::hang;
    cue.onTrigger = env(prefix, "WHEN") == "trigger";
    cue.triggerPath = QString::fromLocal8Bit(env(prefix, "TRIGGER"));
    cue.toStderr = env(prefix, "STREAM") != "stdout";
    cue.text = qEnvironmentVariableIsSet((QByteArray(prefix) + "_TEXT").constData())
                   ? env(prefix, "TEXT")
                   : QByteArray("FATAL[0000] stand-in failure\n");
    bool ok = false;
    const int split = env(prefix, "SPLIT").toInt(&ok);
    if (ok) cue.splitAt = split;
    const int code = env(prefix, "EXIT_CODE").toInt(&ok);
    if (ok) cue.exitCode = code;
    return cue;
}

void writeOut(bool toStderr, const QByteArray& bytes) {
    const int fd = toStderr ? STDERR_FILENO : STDOUT_FILENO;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A pipe may take fewer bytes than offered, so the next write starts at `done`: after 4 of
        // 10 bytes it offers the other 6.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) return;
        done += n;
    }
}

// After `fatal` the call returns and the program runs on; `exit` and `hang` never come back to the
// caller.
void fireCue(const Cue& cue) {
    switch (cue.action) {
    case Cue::Action::none:
        return;
    case Cue::Action::hang:
        hangForever();
    case Cue::Action::fatal:
    case Cue::Action::exit:
        if (cue.splitAt >= 0 && cue.splitAt < cue.text.size()) {
            writeOut(cue.toStderr, cue.text.left(cue.splitAt));
            // Long enough that the reader sees two reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            writeOut(cue.toStderr, cue.text.mid(cue.splitAt));
        } else {
            writeOut(cue.toStderr, cue.text);
        }
        if (cue.action == Cue::Action::exit) std::_Exit(cue.exitCode);
        return;
    }
}

void armCue(const Cue& cue) {
    if (cue.action == Cue::Action::none) return;
    if (!cue.onTrigger) {
        fireCue(cue);
        return;
    }
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, cue] {
        if (!QFile::exists(cue.triggerPath)) return;
        // The file still exists at the next tick, so without the stop a `fatal` cue would print
        // again and again.
        poll->stop();
        fireCue(cue);
    });
    poll->start();
}

void record(const nlohmann::json& entry) {
    const QString path = qEnvironmentVariable("TOVRA_STANDIN_RECORD");
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    // One write per line: lines of two stand-ins never interleave.
    const std::string line = entry.dump() + "\n";
    file.write(line.data(), qint64(line.size()));
}

void dieWithParent() {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

void hangForever() {
    // pause() returns after a handled signal, hence the loop.
    for (;;) ::pause();
}

// When bytes wait, the probe takes one of them, so a later reader starts at the second byte. A
// hang-up without data passes the error check and reads 0, which counts as the end.
bool inputAtEnd() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) return false;
    if (input.revents & (POLLNVAL | POLLERR)) return true;
    char byte = 0;
    // Readable: either bytes wait (not at the end) or the end itself.
    return ::read(STDIN_FILENO, &byte, 1) == 0;
}

void readInputToEnd() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) return;
        if (got < 0 && errno != EINTR) return;
    }
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

std::optional<QByteArray> vlessIdBytes(const std::string& text) {
    const QByteArray raw = QByteArray::fromStdString(text);
    // 32 digits plus up to four dashes give 32 to 36 bytes. Shorter text is hashed as a name, and
    // 31 bytes fits neither form.
    if (raw.size() < 32 || raw.size() > 36) {
        if (raw.isEmpty() || raw.size() > 30) return std::nullopt;
        QByteArray name(16, '\0');
        QByteArray id = QCryptographicHash::hash(name + raw, QCryptographicHash::Sha1).left(16);
        // Version 5 goes into the high half of byte 6 (0xa7 becomes 0x57), the variant into the
        // top two bits of byte 8 (0xc4 becomes 0x84).
        id[6] = char((id[6] & 0x0f) | 0x50);
        id[8] = char((id[8] & 0x3f) | 0x80);
        return id;
    }
    QByteArray digits;
    qsizetype at = 0;
    // Groups of 8, 4, 4, 4 and 12 digits, each after an optional dash.
    for (const int group : {8, 4, 4, 4, 12}) {
        if (at < raw.size() && raw[at] == '-') ++at;
        if (raw.size() - at < group) return std::nullopt;
        digits += raw.mid(at, group);
        at += group;
    }
    // fromHex() skips characters that are not hex digits, which would yield fewer than 16 bytes,
    // so they are refused first.
    for (const char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return QByteArray::fromHex(digits);
}

nlohmann::json environment() {
    nlohmann::json variables = nlohmann::json::object();
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        // Only the first '=' splits, so "A=b=c" gives A the value "b=c".
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos && equals > 0) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return variables;
}

}  // namespace tovra::standin

#if defined(__SANITIZE_ADDRESS__)
// A stand-in plays an outside program: checking it for leaks at every exit
// only costs the tests time (a tenth of a second per run of PowerShell).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
