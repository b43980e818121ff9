/*
 * Finds a folder that only the current user can enter, names a socket and a lock file in it, and
 * lets one process at a time hold the lock. instanceChannel comes first, since its result carries
 * the lock name for lockInstance and the socket name. Peers are checked by the user id the kernel
 * reports for the connected socket. Access to the socket rests on the folder's mode, so the two
 * channel functions at the end have nothing to do.
 */
#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tovra::win32 {

namespace {

// Reads errno, so it has to run before any other call that may change it.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Why `folder` is not a directory only this user can write to; empty when
// it is.
std::string whyNotOwnerOnly(const std::string& folder) {
    struct stat info {};
    // lstat does not follow a link, so a link to a good folder is refused as not a directory.
    if (::lstat(folder.c_str(), &info) != 0) return systemError(folder);
    if (!S_ISDIR(info.st_mode)) return folder + " is not a directory";
    if (info.st_uid != ::geteuid()) return folder + " belongs to another user";
    // Only the nine permission bits count: 0755 is refused, 0700 passes.
    if ((info.st_mode & 0777) != 0700) return folder + " is not owner-only (mode 0700)";
    return {};
}

// Makes the folders of `path` that are missing, owner-only.
bool makePath(const std::string& path) {
    // For "/a/b" this makes "/a", then "/a/b". The search starts at 1 to pass over the root, and
    // at the last part substr takes the whole path. Parts that exist are kept with the mode they
    // have.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

// "<appFolder>/instance", made (or narrowed to) 0700 when it is ours; empty
// and why in `error` when it cannot be.
std::string ownFolder(std::string appFolder, std::string& error) {
    while (appFolder.size() > 1 && appFolder.back() == '/')
        appFolder.pop_back();
    // A relative path would depend on the current folder, so two starts of the client could end up
    // with different locks.
    if (appFolder.empty() || appFolder.front() != '/') {
        error = "the client has no application folder";
        return {};
    }
    const std::string folder = appFolder + "/instance";
    if (!makePath(appFolder) || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) {
        error = systemError(folder);
        return {};
    }
    // The descriptor, not the name, is checked and narrowed: nobody can swap
    // the folder between the two.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = systemError(folder);
        return {};
    }
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    // The mode is changed only on a folder already known to be ours, for example from 0755 to
    // 0700.
    const bool narrowed = ours && ((info.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!ours) {
        error = folder + " belongs to another user";
        return {};
    }
    if (!narrowed) {
        error = systemError(folder);
        return {};
    }
    return folder;
}

}  // namespace

std::optional<InstanceChannel> instanceChannel(const std::string& base, std::string& error,
                                               const std::string& appFolder) {
    InstanceChannel channel;
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty value is treated as if the variable were not set.
    if (runtime && *runtime) {
        folder = runtime;
        channel.fallbackReason = whyNotOwnerOnly(folder);
        if (!channel.fallbackReason.empty()) folder.clear();
    } else {
        channel.fallbackReason = "XDG_RUNTIME_DIR is not set";
    }
    // The reason for the fallback stays in the channel even when this succeeds; `error` is set
    // only when this place fails as well.
    if (folder.empty()) {
        folder = ownFolder(appFolder, error);
        if (folder.empty()) return std::nullopt;
    }
    // Turns "/run/user/1000/" into "/run/user/1000", so that the names below hold no double slash.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    channel.name = folder + "/" + base + ".socket";
    channel.lockName = folder + "/" + base + ".lock";
    return channel;
}

std::shared_ptr<void> lockInstance(const std::string& lockName, std::string& error) {
    // The file is left in place on release, so its existence says nothing: only the flock counts.
    // O_CLOEXEC keeps programs started by the client from inheriting the descriptor and holding
    // the lock after it has ended.
    const int fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = systemError(lockName);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The text is built before the close, which could change errno.
        error = errno == EWOULDBLOCK ? "another process holds " + lockName : systemError(lockName);
        ::close(fd);
        return nullptr;
    }
    // The lock goes with the descriptor.
    return std::shared_ptr<void>(new int(fd), [](void* held) {
        int* descriptor = static_cast<int*>(held);
        ::close(*descriptor);
        delete descriptor;
    });
}

// The end does not matter here: a connected socket reports its peer's user the same way from both
// sides.
bool peerIsCurrentUser(std::intptr_t descriptor, ChannelEnd) {
    if (descriptor < 0) return false;
#ifdef SO_PEERCRED
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return size == sizeof peer && peer.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(static_cast<int>(descriptor), &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

// Not null, because null is how this call reports failure.
std::shared_ptr<void> primeChannel(const std::string&, std::string&) { return std::make_shared<int>(0); }

std::optional<std::string> channelAccessRefusal(std::intptr_t) { return std::nullopt; }

}  // namespace tovra::win32
