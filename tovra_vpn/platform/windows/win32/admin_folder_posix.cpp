// No administrators here: a folder of this user with mode 0700 stands in.
#include "admin_folder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tovra::win32 {

namespace {

std::optional<std::string> preparePart(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + path + ": " + std::strerror(errno);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "cannot read " + path + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return path + " is not a folder";
    if (info.st_uid != ::geteuid()) return path + " belongs to another user";
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return "cannot restrict " + path + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

std::optional<OwnFolder> adminDataFolder(const std::string&, std::string&) { return std::nullopt; }

std::optional<std::string> prepareOwnFolder(const OwnFolder& folder) {
    if (folder.path.empty() || folder.path.front() != '/') return "the folder is not an absolute path";
    if (folder.ownLevels < 1) return "the folder has no part of its own";
    // The own parts from the outermost in.
    std::string path = folder.path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::size_t start = path.size();
    for (int level = 0; level < folder.ownLevels; ++level) {
        const std::size_t slash = path.rfind('/', start - 1);
        if (slash == std::string::npos || slash == 0) return "the folder has fewer parts than its own ones";
        start = slash;
    }
    for (std::size_t end = path.find('/', start + 1);; end = path.find('/', end + 1)) {
        if (const auto refusal = preparePart(path.substr(0, end))) return refusal;
        if (end == std::string::npos) break;
    }
    return std::nullopt;
}

}  // namespace tovra::win32
