#pragma once

#include "tovra_vpn/platform/windows/win32/tcp_socket.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace tovra {

// One SFTP download as SftpDownload hands it to the module that carries it
// out over libssh (tovra_sftp_module, loaded at the first SFTP download:
// libssh and the Kerberos libraries it pulls in stay out of the client until
// then). The module runs it on the caller's thread and blocks.
struct SftpRequest {
    std::string host;
    int port = 22;
    std::string user;
    std::string privateKey;  // OpenSSH private-key text
    std::string hostKey;     // "type base64 [comment]"
    std::string remotePath;
    std::string localPath;   // emptied, then written
    std::chrono::milliseconds inactivityLimit{30000};
};

// The cancel flag and the socket of a transfer, shared with the thread that
// cancels it: the flag is seen before each chunk, and the socket is shut
// down so that a call waiting on the network returns at once.
class SftpCancel {
public:
    void cancel() {
        _cancelled = true;
        const std::lock_guard lock(_socketLock);
        if (_socket != win32::kNoSocket) win32::shutdownSocket(_socket);
    }
    bool cancelled() const { return _cancelled; }
    const std::atomic<bool>& flag() const { return _cancelled; }
    void setSocket(win32::SocketHandle socket) {
        const std::lock_guard lock(_socketLock);
        _socket = socket;
    }
    // Takes the socket away from cancel() before it is closed.
    win32::SocketHandle takeSocket() {
        const std::lock_guard lock(_socketLock);
        return std::exchange(_socket, win32::kNoSocket);
    }

private:
    std::atomic<bool> _cancelled{false};
    std::mutex _socketLock;
    win32::SocketHandle _socket = win32::kNoSocket;
};

struct SftpTransfer {
    const SftpRequest& request;
    SftpCancel& cancel;
    std::function<void(qint64 total)> sizeKnown;
    std::function<void(qint64 received)> progress;
};

// The module's one entry point: carries out `transfer` and sets `error`
// ("cancelled" once cancelled), leaving it empty on success.
extern "C" {
using RunSftpTransfer = void (*)(SftpTransfer& transfer, std::string& error);
}
inline constexpr char kRunSftpTransferSymbol[] = "tovra_run_sftp_transfer";

}  // namespace tovra
