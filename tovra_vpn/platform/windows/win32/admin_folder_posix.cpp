// No administrators here: a folder of this user with mode 0700 stands in.
#include "admin_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovra::win32 {

namespace {

// Why the part may not be used, or nothing; one of this user gets 0700 again.
std::optional<std::string> refusalOf(const std::string& path) {
    struct stat info {};
    // lstat reports on the link itself; with stat the link test below would see the target and
    // never match.
    if (::lstat(path.c_str(), &info) != 0) return "cannot read " + path + ": " + std::strerror(errno);
    if (S_ISLNK(info.st_mode)) return path + " is a link, not a folder";
    if (!S_ISDIR(info.st_mode)) return path + " is not a folder";
    if (info.st_uid != ::geteuid()) return path + " belongs to another user";
    // The mask takes in the set-id and sticky bits too, so 0755 and 01700 are both put back to
    // 0700. A part just made passes here as well, which corrects a mode cut down by the umask:
    // with a umask of 0277, mkdir leaves 0500.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return "cannot restrict " + path + ": " + std::strerror(errno);
    return std::nullopt;
}

// Attempt 0 ends in the bare UTC stamp and attempt 1 adds "-2", so names tried within the same
// second still differ.
std::string asideName(const std::string& path, int attempt) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return path + ".refused-" + stamp + (attempt ? "-" + std::to_string(attempt + 1) : "");
}

std::optional<std::string> preparePart(const std::string& path, std::vector<MovedAside>* movedAside) {
    // mkdir is also the test for whether something is there, with no gap between asking and
    // making. EEXIST covers a folder, a file and a link alike; refusalOf tells them apart.
    const bool made = ::mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return "cannot create " + path + ": " + std::strerror(errno);
    auto refusal = refusalOf(path);
    if (made || !refusal) return refusal;

    // Another user's, or a link: kept under a name that says so (a link is
    // renamed itself, never its target), and the part made afresh.
    std::string aside;
    int code = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        aside = asideName(path, attempt);
        // No rename over what is there.
        if (::access(aside.c_str(), F_OK) == 0 || errno != ENOENT) {
            // Stays set when all ten names are taken, so the test after the loop reports it.
            code = EEXIST;
            continue;
        }
        code = ::rename(path.c_str(), aside.c_str()) == 0 ? 0 : errno;
        break;
    }
    if (code != 0)
        return *refusal + "; it cannot be moved aside (" + std::strerror(code) + "): remove or rename " + path +
               ", then try again";
    if (movedAside) movedAside->push_back({path, aside, *refusal});
    // EEXIST is let through because something may have appeared since the rename; the check that
    // follows decides whether it can be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + path + ": " + std::strerror(errno);
    if (auto again = refusalOf(path)) return *again + " (the one there before was moved aside to " + aside + ")";
    return std::nullopt;
}

}  // namespace

// The error argument stays untouched: an empty result is no failure here.
std::optional<OwnFolder> adminDataFolder(const std::string&, std::string&) { return std::nullopt; }

std::optional<std::string> prepareOwnFolder(const OwnFolder& folder, std::vector<MovedAside>* movedAside) {
    if (folder.path.empty() || folder.path.front() != '/') return "the folder is not an absolute path";
    if (folder.ownLevels < 1) return "the folder has no part of its own";
    // The own parts from the outermost in.
    std::string path = folder.path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // For "/a/b/c" with 2 own levels, start goes from 6 to 4 to 2; the second loop then prepares
    // "/a/b" and "/a/b/c", while "/a" must exist already. A slash at 0 is refused, so a part
    // directly below the root cannot be an own one.
    std::size_t start = path.size();
    for (int level = 0; level < folder.ownLevels; ++level) {
        const std::size_t slash = path.rfind('/', start - 1);
        if (slash == std::string::npos || slash == 0) return "the folder has fewer parts than its own ones";
        start = slash;
    }
    for (std::size_t end = path.find('/', start + 1);; end = path.find('/', end + 1)) {
        if (const auto refusal = preparePart(path.substr(0, end), movedAside)) return refusal;
        if (end == std::string::npos) break;
    }
    return std::nullopt;
}

std::optional<std::string> removeOwnFile(const OwnFolder& folder, const std::string& name,
                                         std::vector<MovedAside>* movedAside) {
    if (const auto refusal = prepareOwnFolder(folder, movedAside)) return refusal;
    return removeFileIn(folder.path, name);
}

std::optional<std::string> removeFileIn(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return "not a file name: " + name;
    // The file is removed from the folder that was opened, never through a link.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return folder + " is a link or not a folder";
        return "cannot open " + folder + ": " + std::strerror(errno);
    }
    std::optional<std::string> failure;
    // The name is looked up in the open folder, so a path replaced meanwhile does not redirect the
    // removal. With flags of 0 a folder of this name is not removed but reported, and a missing
    // file counts as done. The text is built before close, which may change errno.
    if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT)
        failure = "cannot remove " + folder + "/" + name + ": " + std::strerror(errno);
    ::close(directory);
    return failure;
}

}  // namespace tovra::win32
