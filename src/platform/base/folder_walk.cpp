#include "platform/base/folder_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

bool OthersMayChange(int folder) {
    struct stat st {};
    if (fstat(folder, &st) != 0)
        return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != geteuid() && st.st_uid != 0);
}

int OpenFolderGuarded(const std::string& path, bool make, bool noLinks) {
    const int kFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
    int folder = open(!path.empty() && path[0] == '/' ? "/" : ".", kFolder);
    for (size_t at = path.find_first_not_of('/'); folder >= 0 && at != std::string::npos;
         at = path.find_first_not_of('/', at)) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        at = end;
        // Asked without following first: most folders on the way are no links, and the owner
        // of the folder matters only for one that is.
        const auto openPart = [&] {
            const int next = openat(folder, part.c_str(), kFolder | O_NOFOLLOW);
            if (next < 0 && errno == ENOTDIR && !noLinks && !OthersMayChange(folder))
                return openat(folder, part.c_str(), kFolder);
            return next;
        };
        int next = openPart();
        if (next < 0 && errno == ENOENT && make &&
            (mkdirat(folder, part.c_str(), 0700) == 0 || errno == EEXIST)) {
            next = openPart();
        }
        const int err = errno;
        close(folder);
        errno = err;
        folder = next;
    }
    return folder;
}

int OpenOwnFolderIn(int parent, const std::string& name) {
    const int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parent, name.c_str(), kFolder);
    if (fd < 0 && errno == ENOENT && (mkdirat(parent, name.c_str(), 0700) == 0 || errno == EEXIST))
        fd = openat(parent, name.c_str(), kFolder);
    if (fd < 0)
        return -1;
    struct stat st {};
    bool own = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    if (own && (st.st_mode & 077) != 0)
        own = fchmod(fd, 0700) == 0;
    if (!own) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

std::string PathOfOpen(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    char path[PATH_MAX];
    const ssize_t length = readlink(self.c_str(), path, sizeof path);
    // A folder removed meanwhile is named with a note after its path: no path to use.
    if (length <= 0 || length == static_cast<ssize_t>(sizeof path) || path[0] != '/')
        return std::string();
    const std::string found(path, static_cast<size_t>(length));
    return found.size() > 10 && found.compare(found.size() - 10, 10, " (deleted)") == 0
               ? std::string()
               : found;
}

}  // namespace platform
