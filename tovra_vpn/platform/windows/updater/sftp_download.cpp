#include "tovra_vpn/platform/windows/updater/sftp_download.h"

#include <QFile>
#include <QMetaObject>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sstream>

namespace tovra {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kKeepAliveInterval = std::chrono::seconds(10);
constexpr std::size_t kChunkSize = 64 * 1024;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
void shutdownSocket(Socket s) { shutdown(s, SD_BOTH); }
int lastSocketError() { return WSAGetLastError(); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
void shutdownSocket(Socket s) { ::shutdown(s, SHUT_RDWR); }
int lastSocketError() { return errno; }
#endif

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

struct SftpDownload::Shared {
    std::atomic<bool> cancelled{false};
    std::mutex socketLock;  // guards `socket` between the worker and cancel
    Socket socket = kNoSocket;

    void setSocket(Socket s) {
        std::lock_guard lock(socketLock);
        socket = s;
    }
    // Takes the socket away from cancel before it is closed.
    Socket takeSocket() {
        std::lock_guard lock(socketLock);
        return std::exchange(socket, kNoSocket);
    }
    void interrupt() {
        std::lock_guard lock(socketLock);
        if (socket != kNoSocket) shutdownSocket(socket);
    }
    void checkCancelled() const {
        if (cancelled) throw Failure("cancelled");
    }
};

namespace {

// A TCP connection that gives up after `limit` or on cancel.
Socket connectTo(const std::string& host, int port, std::chrono::milliseconds limit, const std::atomic<bool>& cancelled) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0)
        throw Failure("cannot resolve " + host + ": " + gai_strerror(status));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);

    std::string lastError = "no address";
    for (addrinfo* address = found; address; address = address->ai_next) {
        const Socket s = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (s == kNoSocket) continue;
#ifdef _WIN32
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
#else
        ::fcntl(s, F_SETFD, FD_CLOEXEC);
        const int flags = ::fcntl(s, F_GETFL, 0);
        ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
#endif
        int status = ::connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen));
        const auto deadline = Clock::now() + limit;
        int error = status == 0 ? 0 : lastSocketError();
#ifdef _WIN32
        const bool pending = status != 0 && error == WSAEWOULDBLOCK;
#else
        const bool pending = status != 0 && error == EINPROGRESS;
#endif
        if (pending) {
            error = ETIMEDOUT;
            while (!cancelled && Clock::now() < deadline) {
                pollfd poller{};
                poller.fd = s;
                poller.events = POLLOUT;
#ifdef _WIN32
                const int ready = WSAPoll(&poller, 1, 100);
#else
                const int ready = ::poll(&poller, 1, 100);
#endif
                if (ready > 0) {
                    int soError = 0;
                    socklen_t length = sizeof soError;
                    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
                    error = soError;
                    break;
                }
            }
            if (cancelled) error = ECANCELED;
        }
        if (error == 0) {
#ifdef _WIN32
            u_long blocking = 0;
            ioctlsocket(s, FIONBIO, &blocking);
#else
            ::fcntl(s, F_SETFL, flags);
#endif
            return s;
        }
        lastError = std::strerror(error);
        closeSocket(s);
        if (cancelled) throw Failure("cancelled");
    }
    throw Failure("cannot connect to " + host + ":" + service + ": " + lastError);
}

}  // namespace

SftpDownload::SftpDownload(QObject* parent) : QObject(parent), _shared(std::make_shared<Shared>()) {}

SftpDownload::~SftpDownload() {
    cancel();
    if (_worker.joinable()) _worker.join();
}

void SftpDownload::start(Request request) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { ssh_init(); });
    connect(this, &SftpDownload::finished, this, [this] {
        _done = true;
        if (_worker.joinable()) _worker.join();
    });
    _worker = std::thread([this, request = std::move(request)]() mutable { run(std::move(request)); });
}

void SftpDownload::cancel() {
    _shared->cancelled = true;
    _shared->interrupt();
}

void SftpDownload::run(Request request) {
    Shared& shared = *_shared;
    const auto post = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    ssh_session session = nullptr;
    QString error;
    try {
        if (request.host.empty() || request.port <= 0 || request.port > 65535)
            throw Failure("no SFTP server is configured");
        if (request.user.empty() || request.privateKey.empty() || request.hostKey.empty())
            throw Failure("the SFTP login or host key is not configured");

        QFile sink(QString::fromStdString(request.localPath));
        if (!sink.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Failure("cannot write " + request.localPath + ": " + sink.errorString().toStdString());

        ssh_key rawKey = nullptr;
        if (ssh_pki_import_privkey_base64(request.privateKey.c_str(), nullptr, nullptr, nullptr, &rawKey) != SSH_OK)
            throw Failure("the SFTP login key cannot be read");
        const Key identity(rawKey);
        const Key expectedHostKey = parseHostKey(request.hostKey);

        const Socket socket = connectTo(request.host, request.port, request.inactivityLimit, shared.cancelled);
        shared.setSocket(socket);
        shared.checkCancelled();

        session = ssh_new();
        if (!session) throw Failure("cannot create the SSH session");
        const long timeoutSeconds = std::max<long>(1, static_cast<long>(request.inactivityLimit.count() / 1000));
        const long timeoutMicros = static_cast<long>((request.inactivityLimit.count() % 1000) * 1000);
        const bool processConfig = false;
        socket_t fd = socket;
        ssh_options_set(session, SSH_OPTIONS_HOST, request.host.c_str());
        ssh_options_set(session, SSH_OPTIONS_PORT, &request.port);
        ssh_options_set(session, SSH_OPTIONS_USER, request.user.c_str());
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &timeoutMicros);
        ssh_options_set(session, SSH_OPTIONS_FD, &fd);
        if (ssh_connect(session) != SSH_OK) throw Failure(std::string("SSH connection failed: ") + ssh_get_error(session));
        shared.checkCancelled();

        // The host key is checked before anything of the login is sent.
        ssh_key rawServerKey = nullptr;
        if (ssh_get_server_publickey(session, &rawServerKey) != SSH_OK)
            throw Failure("the server sent no host key");
        const Key serverKey(rawServerKey);
        if (ssh_key_cmp(serverKey.get(), expectedHostKey.get(), SSH_KEY_CMP_PUBLIC) != 0)
            throw Failure("the server's host key is not the expected one");

        if (ssh_userauth_publickey(session, nullptr, identity.get()) != SSH_AUTH_SUCCESS)
            throw Failure(std::string("SFTP login refused: ") + ssh_get_error(session));
        shared.checkCancelled();

        const Sftp sftp(sftp_new(session));
        if (!sftp || sftp_init(sftp.get()) != SSH_OK)
            throw Failure(std::string("cannot start SFTP: ") + ssh_get_error(session));
        const RemoteFile remote(sftp_open(sftp.get(), request.remotePath.c_str(), O_RDONLY, 0));
        if (!remote) throw Failure("cannot open " + request.remotePath + ": " + ssh_get_error(session));
        if (const Attributes attributes(sftp_fstat(remote.get()));
            attributes && (attributes->flags & SSH_FILEXFER_ATTR_SIZE)) {
            const auto size = static_cast<qint64>(attributes->size);
            post([this, size] { emit sizeKnown(size); });
        }

        std::unique_ptr<char[]> buffer(new char[kChunkSize]);
        qint64 received = 0;
        auto lastSent = Clock::now();
        for (;;) {
            const ssize_t got = sftp_read(remote.get(), buffer.get(), kChunkSize);
            if (got < 0) throw Failure("reading " + request.remotePath + " failed: " + ssh_get_error(session));
            if (got == 0) break;
            shared.checkCancelled();
            if (sink.write(buffer.get(), got) != got)
                throw Failure("cannot write " + request.localPath + ": " + sink.errorString().toStdString());
            received += got;
            post([this, received] { emit progress(received); });
            if (Clock::now() - lastSent >= kKeepAliveInterval) {
                ssh_send_ignore(session, "");
                lastSent = Clock::now();
            }
        }
        if (!sink.flush()) throw Failure("cannot write " + request.localPath + ": " + sink.errorString().toStdString());
        sink.close();
    } catch (const std::exception& failure) {
        error = QString::fromStdString(shared.cancelled ? std::string("cancelled") : failure.what());
    }

    // libssh closes the socket it was given; cancel must not touch it after.
    const Socket socket = shared.takeSocket();
    if (session) {
        if (ssh_is_connected(session)) ssh_disconnect(session);
        ssh_free(session);
    } else if (socket != kNoSocket) {
        closeSocket(socket);
    }
    if (error.isEmpty() && shared.cancelled) error = QStringLiteral("cancelled");
    post([this, error] { emit finished(error); });
}

}  // namespace tovra
