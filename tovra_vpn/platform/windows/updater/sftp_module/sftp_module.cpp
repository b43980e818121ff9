// Carries out SFTP downloads over libssh, as the module SftpDownload loads
// at the first one.
#include "tovra_vpn/platform/windows/updater/sftp_transfer.h"

#include <QFile>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tovra {

namespace {

using Clock = std::chrono::steady_clock;
using win32::kNoSocket;
using Socket = win32::SocketHandle;
// The least time between two ignore messages sent while chunks arrive.
constexpr auto kKeepAliveInterval = std::chrono::seconds(10);
// The most one read asks for, 65536 bytes; the server may give less.
constexpr std::size_t kChunkSize = 64 * 1024;

// Carries a message meant for the caller; the entry point catches it and copies its text into
// `error`.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called between blocking steps, so that a cancel seen there ends the transfer through the same
// cleanup as a failure.
void checkCancelled(const SftpCancel& cancel) {
    if (cancel.cancelled()) throw Failure("cancelled");
}

// Turns a libssh free function into a unique_ptr deleter. libssh's handle types are pointers
// already, hence remove_pointer_t in the aliases below; sftp_close returns an int, so a lambda
// adapts it to the void signature.
template <typename T, void (*Free)(T)>
struct Deleter {
    void operator()(T value) const {
        if (value) Free(value);
    }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, Deleter<ssh_key, ssh_key_free>>;
using Sftp = std::unique_ptr<std::remove_pointer_t<sftp_session>, Deleter<sftp_session, sftp_free>>;
using RemoteFile = std::unique_ptr<std::remove_pointer_t<sftp_file>, Deleter<sftp_file, [](sftp_file f) { sftp_close(f); }>>;
using Attributes =
    std::unique_ptr<std::remove_pointer_t<sftp_attributes>, Deleter<sftp_attributes, sftp_attributes_free>>;

// Takes the first two words and ignores the rest: "ssh-ed25519 KEYDATA note" gives the type
// "ssh-ed25519" and the data "KEYDATA". A missing word or an unknown type throws before libssh is
// asked to import anything.
Key parseHostKey(const std::string& line) {
    std::istringstream words(line);
    std::string type, base64;
    words >> type >> base64;
    const ssh_keytypes_e keyType = ssh_key_type_from_name(type.c_str());
    ssh_key key = nullptr;
    if (keyType == SSH_KEYTYPE_UNKNOWN || base64.empty() ||
        ssh_pki_import_pubkey_base64(base64.c_str(), keyType, &key) != SSH_OK)
        throw Failure("the expected host key cannot be read");
    return Key(key);
}

}  // namespace

}  // namespace tovra

using namespace tovra;

// Checks the request, opens the local file, reads both keys, connects, compares the host key, logs
// in and copies the file. Failures become `error` and do not cross the module boundary as
// exceptions. After a failure the local file may hold part of the download, so only an empty
// `error` means it is whole.
extern "C" Q_DECL_EXPORT void tovra_run_sftp_transfer(SftpTransfer& transfer, std::string& error) {
    // The caller finds this function by name and casts it, so no linker compares the signatures;
    // this ties the definition to the type used for the cast.
    static_assert(std::is_same_v<decltype(&tovra_run_sftp_transfer), RunSftpTransfer>);
    static std::once_flag initialised;
    std::call_once(initialised, [] { ssh_init(); });
    const SftpRequest& request = transfer.request;
    SftpCancel& cancel = transfer.cancel;
    // Declared outside the try block so that the cleanup at the end reaches it after success and
    // failure alike.
    ssh_session session = nullptr;
    try {
        if (request.host.empty() || request.port <= 0 || request.port > 65535)
            throw Failure("no SFTP server is configured");
        if (request.user.empty() || request.privateKey.empty() || request.hostKey.empty())
            throw Failure("the SFTP login or host key is not configured");

        // Opened before any network step, so a path that cannot be written fails without a
        // connection.
        QFile sink(QString::fromStdString(request.localPath));
        if (!sink.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Failure("cannot write " + request.localPath + ": " + sink.errorString().toStdString());

        ssh_key rawKey = nullptr;
        // The null arguments give neither a pass phrase nor a callback to ask for one, so the key
        // must be unencrypted.
        if (ssh_pki_import_privkey_base64(request.privateKey.c_str(), nullptr, nullptr, nullptr, &rawKey) != SSH_OK)
            throw Failure("the SFTP login key cannot be read");
        const Key identity(rawKey);
        const Key expectedHostKey = parseHostKey(request.hostKey);

        // Gets the flag itself, because cancel() has no socket to shut down until setSocket has
        // run.
        const Socket socket = win32::connectTcp(request.host, request.port, request.inactivityLimit, cancel.flag());
        cancel.setSocket(socket);
        // cancel() sets its flag before it looks for a socket. If it ran before setSocket it shut
        // nothing down, but the flag is seen here.
        checkCancelled(cancel);

        session = ssh_new();
        if (!session) throw Failure("cannot create the SSH session");
        // libssh takes seconds and microseconds apart: 30000 ms gives 30 s and 0, and 2500 ms
        // gives 2 s and 500000. The seconds are at least 1, so 400 ms becomes 1 s and 400000.
        const long timeoutSeconds = std::max<long>(1, static_cast<long>(request.inactivityLimit.count() / 1000));
        const long timeoutMicros = static_cast<long>((request.inactivityLimit.count() % 1000) * 1000);
        // Keeps libssh from reading the machine's SSH configuration files, which could change the
        // options set here.
        const bool processConfig = false;
        socket_t fd = static_cast<socket_t>(socket);
        ssh_options_set(session, SSH_OPTIONS_HOST, request.host.c_str());
        ssh_options_set(session, SSH_OPTIONS_PORT, &request.port);
        ssh_options_set(session, SSH_OPTIONS_USER, request.user.c_str());
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &timeoutMicros);
        // Makes libssh use the socket connected above, the one cancel() can shut down, instead of
        // opening its own.
        ssh_options_set(session, SSH_OPTIONS_FD, &fd);
        if (ssh_connect(session) != SSH_OK) throw Failure(std::string("SSH connection failed: ") + ssh_get_error(session));
        checkCancelled(cancel);

        // The host key is checked before anything of the login is sent.
        ssh_key rawServerKey = nullptr;
        if (ssh_get_server_publickey(session, &rawServerKey) != SSH_OK)
            throw Failure("the server sent no host key");
        const Key serverKey(rawServerKey);
        // Zero means equal. Only the public parts are compared, as neither side of the comparison
        // has a private one.
        if (ssh_key_cmp(serverKey.get(), expectedHostKey.get(), SSH_KEY_CMP_PUBLIC) != 0)
            throw Failure("the server's host key is not the expected one");

        // Partial success, where the server wants a further method, counts as refused too.
        if (ssh_userauth_publickey(session, nullptr, identity.get()) != SSH_AUTH_SUCCESS)
            throw Failure(std::string("SFTP login refused: ") + ssh_get_error(session));
        checkCancelled(cancel);

        // The remote file is declared after this session, so it is closed first; both are gone
        // when the try block ends, before ssh_free below.
        const Sftp sftp(sftp_new(session));
        if (!sftp || sftp_init(sftp.get()) != SSH_OK)
            throw Failure(std::string("cannot start SFTP: ") + ssh_get_error(session));
        const RemoteFile remote(sftp_open(sftp.get(), request.remotePath.c_str(), O_RDONLY, 0));
        if (!remote) throw Failure("cannot open " + request.remotePath + ": " + ssh_get_error(session));
        // A server may leave the size out; the download then goes on without a sizeKnown call.
        if (const Attributes attributes(sftp_fstat(remote.get()));
            attributes && (attributes->flags & SSH_FILEXFER_ATTR_SIZE)) {
            const auto size = static_cast<qint64>(attributes->size);
            transfer.sizeKnown(size);
        }

        std::unique_ptr<char[]> buffer(new char[kChunkSize]);
        qint64 received = 0;
        auto lastSent = Clock::now();
        for (;;) {
            // Negative is an error, zero the end of the file, and a positive count may be less
            // than a full chunk, so only `got` bytes are written.
            const ssize_t got = sftp_read(remote.get(), buffer.get(), kChunkSize);
            if (got < 0) throw Failure("reading " + request.remotePath + " failed: " + ssh_get_error(session));
            if (got == 0) break;
            checkCancelled(cancel);
            if (sink.write(buffer.get(), got) != got)
                throw Failure("cannot write " + request.localPath + ": " + sink.errorString().toStdString());
            received += got;
            transfer.progress(received);
            // Looked at only after a chunk: with chunks at 4 s and 11 s, one message goes out at
            // 11 s and the interval starts again from there.
            if (Clock::now() - lastSent >= kKeepAliveInterval) {
                ssh_send_ignore(session, "");
                lastSent = Clock::now();
            }
        }
        // QFile buffers writes, so a full disk may show only here.
        if (!sink.flush()) throw Failure("cannot write " + request.localPath + ": " + sink.errorString().toStdString());
        sink.close();
    } catch (const std::exception& failure) {
        // A cancel shuts the socket down, which can surface as a read or connection error; the
        // flag decides which text is reported.
        error = cancel.cancelled() ? std::string("cancelled") : failure.what();
    }

    // libssh closes the socket it was given; cancel must not touch it after.
    const Socket socket = cancel.takeSocket();
    // With a session, libssh owns the socket. Without one, a socket that was connected before the
    // failure is closed here, and kNoSocket means there is none to close.
    if (session) {
        if (ssh_is_connected(session)) ssh_disconnect(session);
        ssh_free(session);
    } else if (socket != kNoSocket) {
        win32::closeSocket(socket);
    }
}
