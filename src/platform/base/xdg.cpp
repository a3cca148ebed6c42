#include "platform/base/xdg.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/base/folder_walk.h"

namespace platform {

namespace {
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

// A folder that this user owns and that neither its group nor others may write.
bool IsOwn(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The path of the open folder, which is closed; empty when it is not open.
std::string PathAndClose(int fd) {
    if (fd < 0)
        return std::string();
    std::string path = PathOfOpen(fd);
    close(fd);
    return path;
}

}  // namespace

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    // getpwuid's record is shared by every thread; the worker may ask at the same time.
    std::vector<char> buffer(4096);
    passwd record{};
    passwd* found = nullptr;
    int err;
    while ((err = getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return err == 0 && found && found->pw_dir ? std::string(found->pw_dir) : std::string("/");
}

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty())
        return false;
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            break;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsOwnFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && IsOwn(st);
}

std::string LayerFolder(std::initializer_list<const char*> below) {
    std::string base = Env("XDG_STATE_HOME");
    if (base.empty())
        base = HomeFolder() + "/.local/state";
    int folder = OpenFolderGuarded(base, true, false);
    const auto into = [&folder](const char* name) {
        if (folder < 0)
            return;
        const int inside = OpenOwnFolderIn(folder, name);
        close(folder);
        folder = inside;
    };
    into("ZELVDownloader");
    for (const char* name : below)
        into(name);
    return PathAndClose(folder);
}

std::string LayerStateFolder() {
    return LayerFolder({});
}

std::string RuntimeFolder() {
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    return IsOwnFolder(runtime) ? runtime : std::string();
}

std::string TempFolder() {
    const std::string tmp = Env("TMPDIR");
    int fd = tmp.empty() ? -1 : OpenFolderGuarded(tmp, false, false);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !IsOwn(st))) {
        close(fd);
        fd = -1;
    }
    const std::string path = PathAndClose(fd);
    return path.empty() ? LayerFolder({"tmp"}) : path;
}

}  // namespace platform
