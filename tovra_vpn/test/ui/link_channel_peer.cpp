// A process of another user on the link channel, for the single-instance
// tests (run as root): it drops to the uid given, then either listens on a
// socket path and prints what a client wrote to it, or connects to one and
// writes a link.
//   tovra_link_channel_peer UID listen PATH   -> "listening", then "got:<bytes>"
//   tovra_link_channel_peer UID send PATH LINK -> "closed" once the server ends it
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool address(const char* path, sockaddr_un& out) {
    out = {};
    out.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof out.sun_path) return false;
    std::strcpy(out.sun_path, path);
    return true;
}

std::string readAll(int fd, bool untilNewline) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
        if (untilNewline && bytes.find('\n') != std::string::npos) break;
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    // Ends on its own if the test never comes.
    ::alarm(60);
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::geteuid() != uid) {
        std::printf("cannot-drop:%d\n", errno);
        return 4;
    }
    const std::string mode = argv[2];
    sockaddr_un where{};
    if (!address(argv[3], where)) return 2;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return 5;
    if (mode == "listen") {
        if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 4) != 0) {
            std::printf("cannot-listen:%d\n", errno);
            return 3;
        }
        ::chmod(argv[3], 0777);
        std::printf("listening\n");
        std::fflush(stdout);
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return 6;
        std::string got = readAll(client, true);
        if (!got.empty() && got.back() == '\n') got.pop_back();
        std::printf("got:%s\n", got.c_str());
        ::close(client);
        ::unlink(argv[3]);
        return 0;
    }
    if (mode == "send" && argc >= 5) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            std::printf("cannot-connect:%d\n", errno);
            return 3;
        }
        const std::string message = std::string(argv[4]) + "\n";
        // The running client may close the connection before the link is
        // written: that, too, is a closed connection, not a fault of ours.
        ::signal(SIGPIPE, SIG_IGN);
        const ssize_t written = ::write(fd, message.data(), message.size());
        if (written < 0 && errno != EPIPE && errno != ECONNRESET) return 7;
        ::shutdown(fd, SHUT_WR);
        readAll(fd, false);
        std::printf("closed\n");
        return 0;
    }
    return 2;
}
