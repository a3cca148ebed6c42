/*
 * Implements the Windows folder and disk calls over POSIX. Each call checks its ANSI path, turns
 * it into the native form, asks the system, and leaves a Windows error in the last error when it
 * fails. GetDiskFreeSpaceExA answers from an installed FreeSpaceSource when there is one, else
 * from statvfs. DeleteFileA refuses folders and files without a write bit, and locks a regular
 * file while unlinking it. The three folder queries return their text through CopyToBuffer's
 * buffer protocol.
 */
#include "platform/fs/folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

#include "platform/base/lasterror.h"
#include "platform/base/path.h"
#include "platform/base/xdg.h"

namespace platform {

namespace {
// The source that SetFreeSpaceSource installs; null means statvfs answers. It is atomic, so a swap
// on one thread is seen by a query on another without a lock.
std::atomic<FreeSpaceSource*> g_freeSpaceSource{nullptr};

// "a/b" gives "a", "/a" gives "/", and a bare "a" gives ".", the current folder.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}
}  // namespace

FreeSpaceSource* SetFreeSpaceSource(FreeSpaceSource* source) {
    return g_freeSpaceSource.exchange(source);
}

// Only ENOENT needs the parent looked at. For "/x/y/f", a missing "/x/y", or one that is not a
// folder, gives ERROR_PATH_NOT_FOUND; an existing folder "/x/y" gives ERROR_FILE_NOT_FOUND.
DWORD WindowsErrorOfPath(int err, const std::string& nativePath) {
    if (err != ENOENT)
        return WindowsErrorFromErrno(err);
    struct stat st {};
    const std::string parent = ParentOf(nativePath);
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

}  // namespace platform

namespace {

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The ANSI calls refuse a path of MAX_PATH characters or more, as on Windows.
bool CheckPath(LPCSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (*path == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (platform::IsPathTooLong(path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// The source gives one figure, and every out pointer that is not NULL gets that same figure. A
// NULL folder reaches the source as empty text. A failing source leaves its own error as the last
// error.
BOOL AnswerFromSource(platform::FreeSpaceSource& source, LPCSTR directoryName,
                      PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                      PULARGE_INTEGER totalFree) {
    ULONGLONG freeBytes = 0;
    DWORD error = ERROR_SUCCESS;
    if (!source.FreeBytes(directoryName != nullptr ? directoryName : "", &freeBytes, &error))
        return FailWith(error);
    for (PULARGE_INTEGER out : {freeToCaller, total, totalFree}) {
        if (out != nullptr)
            out->QuadPart = freeBytes;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes,
                         PULARGE_INTEGER totalNumberOfFreeBytes) {
    if (platform::FreeSpaceSource* source = platform::g_freeSpaceSource.load())
        return AnswerFromSource(*source, directoryName, freeBytesAvailableToCaller,
                                totalNumberOfBytes, totalNumberOfFreeBytes);
    // NULL or empty text skips the path check and is queried as ".".
    const bool current = directoryName == nullptr || *directoryName == '\0';
    if (!current && !CheckPath(directoryName))
        return FALSE;
    const std::string native = current ? std::string(".") : platform::ToNativePath(directoryName);
    struct statvfs fs {};
    if (statvfs(native.c_str(), &fs) != 0) {
        // The argument names a folder, so a missing name is a missing path.
        return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                        : platform::WindowsErrorFromErrno(errno));
    }
    // The block counts are in units of f_frsize; when that is 0, f_bsize is used. For example,
    // 1000 available blocks of 4096 bytes give 4096000.
    const ULONGLONG unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    if (freeBytesAvailableToCaller)
        freeBytesAvailableToCaller->QuadPart = fs.f_bavail * unit;
    if (totalNumberOfBytes)
        totalNumberOfBytes->QuadPart = fs.f_blocks * unit;
    if (totalNumberOfFreeBytes)
        totalNumberOfFreeBytes->QuadPart = fs.f_bfree * unit;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (!CheckPath(fileName))
        return FALSE;
    const std::string native = platform::ToNativePath(fileName);
    struct stat st {};
    // lstat judges a symbolic link itself and not its target, so a link is unlinked without the
    // write-bit check or the lock.
    if (lstat(native.c_str(), &st) != 0) {
        return FailWith(platform::WindowsErrorOfPath(errno, native));
    }
    if (S_ISDIR(st.st_mode))
        return FailWith(ERROR_ACCESS_DENIED);
    // Stays -1 for links and other files that are not regular, which are unlinked without a lock.
    int held = -1;
    if (!S_ISLNK(st.st_mode)) {
        if ((st.st_mode & 0222) == 0)
            return FailWith(ERROR_ACCESS_DENIED);
        // Holding the lock across the unlink keeps a new open from slipping in between.
        if (S_ISREG(st.st_mode)) {
            held = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
            // EWOULDBLOCK means an open of the layer holds the file's lock, which becomes a
            // sharing violation.
            if (held >= 0 && flock(held, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                close(held);
                return FailWith(err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION
                                                   : platform::WindowsErrorFromErrno(err));
            }
        }
    }
    const int result = unlink(native.c_str());
    // errno is saved before close runs, since close may overwrite it.
    const int err = errno;
    if (held >= 0)
        close(held);
    if (result != 0)
        return FailWith(platform::WindowsErrorOfPath(err, native));
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    if (!CheckPath(pathName))
        return FALSE;
    const std::string native = platform::ToNativePath(pathName);
    if (mkdir(native.c_str(), 0700) != 0) {
        // Only the last folder is made, so a missing name here is a missing parent.
        return FailWith(errno == ENOENT || errno == ENOTDIR
                            ? ERROR_PATH_NOT_FOUND
                            : platform::WindowsErrorFromErrno(errno));
    }
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::string folder(256, '\0');
    // Starts at 256 bytes and doubles while getcwd reports ERANGE. Any other error fails at once.
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            SetLastError(platform::WindowsErrorFromErrno(errno));
            return 0;
        }
        folder.resize(folder.size() * 2);
    }
    // getcwd leaves a zero-terminated name in a larger buffer, so the string is cut at the first
    // zero.
    folder.resize(folder.find('\0'));
    return platform::CopyToBuffer(platform::ToWindowsPath(folder), buffer, bufferLength);
}

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    const std::string native = platform::TempFolder();
    if (native.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::string folder = platform::ToWindowsPath(native);
    // The backslash is added only when it is missing, so it is never doubled.
    if (folder.back() != '\\')
        folder += '\\';
    return platform::CopyToBuffer(folder, buffer, bufferLength);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    // Never named when it or its Temp folder cannot be had as the layer's own: what the caller
    // makes in it would land where a link in their place leads.
    const std::string temp = platform::LayerFolder({"Windows", "Temp"});
    if (temp.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // Cutting the Temp path at its last '/' names the Windows folder itself: ".../Windows/Temp"
    // becomes ".../Windows".
    return platform::CopyToBuffer(platform::ToWindowsPath(temp.substr(0, temp.rfind('/'))), buffer,
                                  size);
}
