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
    int folder =
        open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t at = path.find_first_not_of('/'); folder >= 0 && at != std::string::npos;
         at = path.find_first_not_of('/', at)) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        at = end;
        const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC |
                          (noLinks || OthersMayChange(folder) ? O_NOFOLLOW : 0);
        int next = openat(folder, part.c_str(), flags);
        if (next < 0 && errno == ENOENT && make &&
            (mkdirat(folder, part.c_str(), 0700) == 0 || errno == EEXIST)) {
            next = openat(folder, part.c_str(), flags);
        }
        const int err = errno;
        close(folder);
        errno = err;
        folder = next;
    }
    return folder;
}

int OpenOwnFolderIn(int parent, const std::string& name) {
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
