/*
 * Exercises CFile and CStdioFile through their open, read, write, seek, length, ownership and
 * error-reporting calls, using files in a per-test sandbox folder. Paths go to the classes in
 * Windows form through Sandbox::Win and are checked on disk in native form. Many tests loop over
 * kKinds, so one body runs once for each class built by Make, and table rows are labelled with
 * SCOPED_TRACE. Exceptions, which the classes throw as CFileException pointers, are caught and
 * owned by Thrown. Some tests fork children, drop privileges, change the umask or lower the file
 * size limit, and each one restores or contains that change before it ends.
 */
#include "platform/fs/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/path.h"
#include "support/sandbox.h"

namespace {

using fixtures::Sandbox;

// Chooses which class Make builds, so a test body that loops over kKinds runs once per class.
enum class Kind { kFile, kStdio };
const Kind kKinds[] = {Kind::kFile, Kind::kStdio};

// Both objects come back as a CFile pointer, so one test body drives either class through the
// CFile interface.
std::unique_ptr<CFile> Make(Kind kind) {
    if (kind == Kind::kStdio)
        return std::make_unique<CStdioFile>();
    return std::make_unique<CFile>();
}

// Gives the label used in SCOPED_TRACE, so a failing row shows which class it ran against.
const char* NameOf(Kind kind) {
    return kind == Kind::kStdio ? "CStdioFile" : "CFile";
}

// The CFileException that `body` throws, or null when it throws none.
std::unique_ptr<CFileException> Thrown(const std::function<void()>& body) {
    // Only CFileException pointers are caught, and any other exception passes through. The
    // returned pointer owns the exception and deletes it when the test is done with it.
    try {
        body();
    } catch (CFileException* error) {
        return std::unique_ptr<CFileException>(error);
    }
    return nullptr;
}

// A Windows-form path of exactly `length` characters under the sandbox, its folders made, so
// that only its length can make an open of it fail.
std::string PathOfLength(const Sandbox& box, size_t length) {
    std::string folder = box.root();
    // Adds folders of 100 characters while the remaining file name would be longer than 200. For
    // example, with a root of 40 characters and a length of 260: 260-40-1 = 219 adds one folder
    // (141 characters), then 260-141-1 = 118 stops the loop.
    while (length - folder.size() - 1 > 200) {
        folder += "/" + std::string(100, 'd');
        // The result is not checked, but the folders must exist so that a failing open can only be
        // blamed on the length.
        mkdir(folder.c_str(), 0700);
    }
    // The file name fills the rest after the slash, so the native string is exactly `length`
    // characters long.
    return Sandbox::Win(folder + "/" + std::string(length - folder.size() - 1, 'f'));
}

// Waits up to ten seconds for one byte on `fd`; 0 when none came.
char ReadByte(int fd) {
    // The timeout is 10000 milliseconds, which is the ten seconds named above.
    pollfd wanted{fd, POLLIN, 0};
    char byte = 0;
    // The other end closing (read returns 0) also yields 0, just as a timeout does. A real zero
    // byte cannot be told apart from either.
    if (poll(&wanted, 1, 10000) == 1 && read(fd, &byte, 1) == 1)
        return byte;
    return 0;
}

// Native gives a sandbox path as the system sees it, and Win gives the same path in the form that
// CFile::Open takes.
class FileTest : public fixtures::SandboxTest {
  protected:
    std::string Native(const char* name) const { return sandbox_.Path(name); }
    std::string Win(const char* name) const { return Sandbox::Win(Native(name)); }
};

// One row of the open-failure table: what to set up, the flags to open with, and the cause and OS
// error expected in the filled CFileException.
struct OpenFailure {
    const char* name;
    // Prepares the sandbox and returns the Windows-form path to open; may keep a file open.
    std::string (*prepare)(const Sandbox& box, std::unique_ptr<CFile>& holder);
    UINT flags;
    int cause;
    // The path-length row expects -1 here rather than a system error code.
    LONG osError;
};

// The content "keep" lets the caller check that a failed open left the file unchanged. The mode is
// set after writing, so read-only modes do not block the write.
std::string WithContent(const Sandbox& box, const char* name, mode_t mode) {
    box.WriteFile(box.Path(name), "keep");
    chmod(box.Path(name).c_str(), mode);
    return Sandbox::Win(box.Path(name));
}

// The 0555 row pairs modeCreate with a read-only open: the truncation that modeCreate asks for is
// refused on a file that cannot be written. The "held" rows expect a second open to be refused
// while the first one stays open through `holder`.
const OpenFailure kOpenFailures[] = {
    {"missing file", [](const Sandbox& box, auto&) { return Sandbox::Win(box.Path("none")); },
     CFile::modeRead, CFileException::fileNotFound, ERROR_FILE_NOT_FOUND},
    {"missing file for writing",
     [](const Sandbox& box, auto&) { return Sandbox::Win(box.Path("none")); }, CFile::modeReadWrite,
     CFileException::fileNotFound, ERROR_FILE_NOT_FOUND},
    {"missing parent", [](const Sandbox& box, auto&) { return Sandbox::Win(box.Path("no/f")); },
     CFile::modeRead, CFileException::badPath, ERROR_PATH_NOT_FOUND},
    {"missing parent on create",
     [](const Sandbox& box, auto&) { return Sandbox::Win(box.Path("no/f")); },
     CFile::modeCreate | CFile::modeReadWrite, CFileException::badPath, ERROR_PATH_NOT_FOUND},
    {"parent is a file",
     [](const Sandbox& box, auto&) { return WithContent(box, "plain", 0644) + "\\f"; },
     CFile::modeCreate | CFile::modeReadWrite, CFileException::badPath, ERROR_PATH_NOT_FOUND},
    {"empty name", [](const Sandbox&, auto&) { return std::string(); }, CFile::modeRead,
     CFileException::badPath, ERROR_PATH_NOT_FOUND},
    {"read-only file read-write",
     [](const Sandbox& box, auto&) { return WithContent(box, "ro", 0444); }, CFile::modeReadWrite,
     CFileException::accessDenied, ERROR_ACCESS_DENIED},
    {"read-only file write-only",
     [](const Sandbox& box, auto&) { return WithContent(box, "ro", 0444); }, CFile::modeWrite,
     CFileException::accessDenied, ERROR_ACCESS_DENIED},
    {"read-only file truncated",
     [](const Sandbox& box, auto&) { return WithContent(box, "ro", 0555); },
     CFile::modeCreate | CFile::modeRead, CFileException::accessDenied, ERROR_ACCESS_DENIED},
    {"folder", [](const Sandbox& box, auto&) { return Sandbox::Win(box.temp()); }, CFile::modeRead,
     CFileException::accessDenied, ERROR_ACCESS_DENIED},
    {"folder read-write", [](const Sandbox& box, auto&) { return Sandbox::Win(box.temp()); },
     CFile::modeCreate | CFile::modeReadWrite, CFileException::accessDenied, ERROR_ACCESS_DENIED},
    {"held by another open",
     [](const Sandbox& box, std::unique_ptr<CFile>& holder) {
         const std::string path = WithContent(box, "held", 0644);
         // Kept in `holder`, so this first open lasts through the failing open that follows in the
         // test.
         holder = std::make_unique<CFile>();
         EXPECT_TRUE(holder->Open(path.c_str(), CFile::modeRead));
         return path;
     },
     CFile::modeRead, CFileException::sharingViolation, ERROR_SHARING_VIOLATION},
    {"held by another open, truncating",
     [](const Sandbox& box, std::unique_ptr<CFile>& holder) {
         const std::string path = WithContent(box, "held", 0644);
         // This holder is a CStdioFile opened read-write, so the row checks that a hold taken
         // through the stdio class also blocks a truncating open.
         holder = std::make_unique<CStdioFile>();
         EXPECT_TRUE(holder->Open(path.c_str(), CFile::modeReadWrite));
         return path;
     },
     CFile::modeCreate | CFile::modeReadWrite, CFileException::sharingViolation,
     ERROR_SHARING_VIOLATION},
    {"path of 260 characters", [](const Sandbox& box, auto&) { return PathOfLength(box, 260); },
     CFile::modeCreate | CFile::modeReadWrite, CFileException::badPath, -1},
};

// Records whether the target exists and what it holds before the open, then checks both
// afterwards. A failed open must neither create the file nor truncate it.
TEST_F(FileTest, OpenFailuresReportCauseOsErrorAndNameAndChangeNothing) {
    for (const Kind kind : kKinds) {
        for (const OpenFailure& c : kOpenFailures) {
            SCOPED_TRACE(std::string(NameOf(kind)) + ": " + c.name);
            // Declared inside the loop, so any file a case keeps open is closed before the next
            // case prepares its own.
            std::unique_ptr<CFile> holder;
            const std::string path = c.prepare(sandbox_, holder);
            const std::string native = platform::ToNativePath(path.c_str());
            const bool existed = Sandbox::Exists(native);
            const std::string before = Sandbox::ReadFile(native);

            auto file = Make(kind);
            CFileException error;
            // With an error object passed in, a failed Open returns FALSE and fills `error`
            // instead of throwing.
            EXPECT_FALSE(file->Open(path.c_str(), c.flags, &error));
            EXPECT_FALSE(file->IsOpen());
            EXPECT_EQ(error.m_cause, c.cause);
            EXPECT_EQ(error.m_lOsError, c.osError);
            // The recorded name must be the path exactly as given, in Windows form, even when it
            // is empty.
            EXPECT_STREQ(error.m_strFileName, path.c_str());
            EXPECT_EQ(Sandbox::Exists(native), existed);
            EXPECT_EQ(Sandbox::ReadFile(native), before);
        }
    }
}

// Opens `path` on a thread of its own, so that an open that waits (a named pipe without its
// other end) fails the test instead of stopping it: after ten seconds the pipe is opened here
// too, which lets the open go on.
bool OpenWithoutWaiting(CFile& file, const std::string& path, UINT flags, CFileException* error,
                        const std::string& pipe) {
    // `done` is atomic because this thread polls it while the opener sets it. `opened` is read
    // only after join, which orders the two accesses.
    std::atomic<bool> done{false};
    bool opened = false;
    std::thread opener([&] {
        opened = file.Open(path.c_str(), flags, error);
        done = true;
    });
    // 1000 rounds of 10 ms bound the wait at about ten seconds.
    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int release = -1;
    if (!done) {
        ADD_FAILURE() << "the open waited for the other end of a pipe";
        // Opening the FIFO read-write supplies both of its ends, so the open blocked in the thread
        // can return and the thread can be joined. O_NONBLOCK keeps this open itself from waiting.
        release = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    opener.join();
    // Closed only after join, so the pipe keeps both ends until the thread's open has returned.
    if (release >= 0)
        close(release);
    return opened;
}

// Only regular files open, and no link is followed in a folder that another user (65534) can
// change: one planted there would name a file of this user's, here "victim".
TEST_F(FileTest, OnlyRegularFilesOpenAndNoLinkIsFollowedWhereOthersWrite) {
    const uid_t other = 65534;
    sandbox_.WriteFile(Native("victim"), "precious");
    ASSERT_EQ(mkfifo(Native("pipe").c_str(), 0600), 0);
    // Three folders that others can change: a sticky, world-writable one owned by root, a
    // group-writable one of this user, and one owned by the other user.
    for (const auto& [folder, mode, owner] :
         {std::tuple{"shared", 01777, uid_t{0}}, std::tuple{"group", 0770, geteuid()},
          std::tuple{"theirs", 0755, other}}) {
        ASSERT_EQ(mkdir(Native(folder).c_str(), 0700), 0);
        // A group of -1 leaves the group unchanged. The mode is set after the ownership change, so
        // the folder ends up with exactly these bits.
        ASSERT_EQ(chown(Native(folder).c_str(), owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(Native(folder).c_str(), static_cast<mode_t>(mode)), 0);
        // Each folder gets "log" leading to the victim file and "dir" leading to this user's
        // folder "mine". Each link is owned by the other user.
        for (const auto& [name, target] :
             {std::pair{"/log", "victim"}, std::pair{"/dir", "mine"}}) {
            const std::string link = Native(folder) + name;
            ASSERT_EQ(symlink(Native(target).c_str(), link.c_str()), 0);
            // lchown changes the owner of the link itself, not of the file it leads to.
            ASSERT_EQ(lchown(link.c_str(), other, static_cast<gid_t>(-1)), 0);
        }
    }
    // Made after the links, since a link may name a target that does not exist yet.
    ASSERT_EQ(mkdir(Native("mine").c_str(), 0700), 0);
    sandbox_.WriteFile(Native("mine/f"), "mine too");

    // Truncating opens and appending (create without truncation) opens are the two ways a planted
    // link could damage the file it names.
    const UINT kTruncating = CFile::modeCreate | CFile::modeReadWrite;
    const UINT kAppending = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite;
    // Pipes and devices are refused as files that are not regular. A link as the last part of the
    // path is refused with accessDenied. A link to a folder part way along the path gives badPath.
    const struct {
        const char* name;
        std::string path;
        UINT flags;
        int cause;
    } cases[] = {
        {"pipe read", Win("pipe"), CFile::modeRead, CFileException::accessDenied},
        {"pipe written", Win("pipe"), CFile::modeWrite, CFileException::accessDenied},
        {"pipe created", Win("pipe"), kAppending, CFileException::accessDenied},
        {"device", "\\dev\\null", CFile::modeReadWrite, CFileException::accessDenied},
        {"device created", "\\dev\\zero", kTruncating, CFileException::accessDenied},
        {"link in a shared folder", Win("shared/log"), kTruncating, CFileException::accessDenied},
        {"link in a shared folder, read", Win("shared/log"), CFile::modeRead,
         CFileException::accessDenied},
        {"link in a group's folder", Win("group/log"), kAppending, CFileException::accessDenied},
        {"link in another user's folder", Win("theirs/log"), kTruncating,
         CFileException::accessDenied},
        {"folder link in a shared folder", Win("shared/dir/f"), kTruncating,
         CFileException::badPath},
        {"folder link in another user's folder", Win("theirs/dir/new"), kTruncating,
         CFileException::badPath},
    };
    for (const Kind kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(NameOf(kind)) + ": " + c.name);
            auto file = Make(kind);
            CFileException error;
            // Goes through OpenWithoutWaiting because opening the FIFO with one end only could
            // block the test forever.
            EXPECT_FALSE(OpenWithoutWaiting(*file, c.path, c.flags, &error, Native("pipe")));
            EXPECT_FALSE(file->IsOpen());
            EXPECT_EQ(error.m_cause, c.cause);
        }
    }
    // None of the refused opens may have written through a link or created a file under "mine".
    EXPECT_EQ(Sandbox::ReadFile(Native("victim")), "precious");
    EXPECT_EQ(Sandbox::ReadFile(Native("mine/f")), "mine too");
    EXPECT_FALSE(Sandbox::Exists(Native("mine/new")));

    // Links in this user's own folders are followed as before.
    ASSERT_EQ(symlink(Native("victim").c_str(), Native("own-link").c_str()), 0);
    ASSERT_EQ(symlink(Native("mine").c_str(), Native("own-dir").c_str()), 0);
    for (const char* name : {"own-link", "own-dir/f"}) {
        CFile file;
        EXPECT_TRUE(file.Open(Win(name).c_str(), CFile::modeRead)) << name;
    }
    // Not even those with modeNoLinks, for the file or a folder on the way, read or made; a
    // path without links opens.
    const struct {
        const char* name;
        UINT flags;
        bool opens;
    } own[] = {
        {"own-link", kAppending, false},   {"own-link", CFile::modeRead, false},
        {"own-dir/f", kTruncating, false}, {"own-dir/new", kTruncating, false},
        {"mine/f", CFile::modeRead, true}, {"mine/new", kTruncating, true},
    };
    for (const auto& c : own) {
        SCOPED_TRACE(std::string("modeNoLinks: ") + c.name);
        CFile file;
        // `!= FALSE` turns the BOOL result into a bool so that it compares with `opens`.
        EXPECT_EQ(c.opens, file.Open(Win(c.name).c_str(), c.flags | CFile::modeNoLinks) != FALSE);
    }
    EXPECT_EQ(Sandbox::ReadFile(Native("victim")), "precious");
    EXPECT_EQ(Sandbox::ReadFile(Native("mine/f")), "mine too");
}

// Together with the 260-character row of kOpenFailures, this test marks the boundary: 259
// characters open, 260 do not.
TEST_F(FileTest, PathOf259CharactersOpens) {
    const std::string path = PathOfLength(sandbox_, 259);
    ASSERT_EQ(path.size(), 259u);
    CFile file;
    CFileException error;
    // On failure, the message prints the cause and OS error so the reason for the refusal shows.
    EXPECT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite, &error))
        << error.m_cause << "/" << error.m_lOsError;
    EXPECT_TRUE(Sandbox::Exists(platform::ToNativePath(path.c_str())));
}

// Drops to an unprivileged user when running as root, so the system itself refuses.
TEST_F(FileTest, FolderWithoutPermissionIsAccessDenied) {
    const std::string folder = Native("closed");
    // The file is written while the folder is still searchable. Mode 0 then blocks any path
    // through it.
    mkdir(folder.c_str(), 0700);
    sandbox_.WriteFile(folder + "/f", "x");
    chmod(folder.c_str(), 0);
    // Opens the sandbox root to others, so an unprivileged user is stopped only by "closed".
    chmod(sandbox_.root().c_str(), 0755);
    const std::string path = Sandbox::Win(folder + "/f");
    auto tryOpen = [&path]() {
        CFile file;
        CFileException error;
        const BOOL opened = file.Open(path.c_str(), CFile::modeRead, &error);
        return std::make_pair(opened, std::make_pair(error.m_cause, error.m_lOsError));
    };
    // Without root, the system refuses directly, so the open can be tried in this process.
    if (geteuid() != 0) {
        const auto result = tryOpen();
        EXPECT_FALSE(result.first);
        EXPECT_EQ(result.second, std::make_pair(int{CFileException::accessDenied}, LONG{5}));
        return;
    }
    // Root ignores permission bits, so a child drops to user 65534 and reports its result through
    // this pipe.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // -1 in the first slot marks that dropping privileges failed, and the parent then skips
        // the test.
        int out[3] = {-1, 0, 0};
        // The group is changed first, because after setuid the process may no longer change its
        // group.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            const auto result = tryOpen();
            out[0] = result.first;
            out[1] = result.second.first;
            out[2] = static_cast<int>(result.second.second);
        }
        const ssize_t ignored = write(report[1], out, sizeof out);
        (void)ignored;
        // _exit leaves the child without running exit handlers or the test framework's teardown in
        // the copied process.
        _exit(0);
    }
    close(report[1]);
    // -2 differs from every value the child writes, and the read must fill all three slots.
    int got[3] = {-2, 0, 0};
    pollfd wanted{report[0], POLLIN, 0};
    // Bounds the wait for the child to ten seconds.
    ASSERT_EQ(poll(&wanted, 1, 10000), 1);
    ASSERT_EQ(read(report[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got[0] == -1)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(got[0], FALSE);
    EXPECT_EQ(got[1], CFileException::accessDenied);
    EXPECT_EQ(got[2], ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, AnotherProcessHoldsTheFileUntilItEnds) {
    sandbox_.WriteFile(Native("held"), "data");
    const std::string path = Win("held");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child opens the file for reading, reports '1' or '0', and keeps the file open until it
    // hears from the parent.
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        CFile file;
        const char opened = file.Open(path.c_str(), CFile::modeRead) ? '1' : '0';
        const ssize_t ignored = write(ready[1], &opened, 1);
        (void)ignored;
        ReadByte(release[0]);  // the parent's word, its end, or ten seconds
        _exit(0);
    }
    // Closing the parent's copy of the write end lets ReadByte see the end of the pipe if the
    // child dies before it reports.
    close(ready[1]);
    close(release[0]);
    ASSERT_EQ(ReadByte(ready[0]), '1');

    for (const Kind kind : kKinds) {
        SCOPED_TRACE(NameOf(kind));
        auto file = Make(kind);
        CFileException error;
        // The hold of another process counts too: a read-write open of either class is refused
        // with a sharing violation.
        EXPECT_FALSE(file->Open(path.c_str(), CFile::modeReadWrite, &error));
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
        EXPECT_EQ(error.m_lOsError, ERROR_SHARING_VIOLATION);
    }
    // Releasing the child and reaping it ends the hold, so the read-write open that follows
    // succeeds.
    EXPECT_EQ(write(release[1], "x", 1), 1);
    close(release[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    CFile file;
    EXPECT_TRUE(file.Open(path.c_str(), CFile::modeReadWrite));
}

struct CreateCase {
    const char* name;
    bool exists;
    UINT flags;
    bool opens;
    const char* after;  // the content afterwards; null when there is no file
};

// modeCreate truncates an existing file even on a read-only open. With modeNoTruncate it keeps the
// content, or makes an empty file. Without modeCreate, the file must already exist.
const CreateCase kCreateCases[] = {
    {"create empties", true, CFile::modeCreate | CFile::modeReadWrite, true, ""},
    {"create read-only empties", true, CFile::modeCreate | CFile::modeRead, true, ""},
    {"no-truncate keeps", true, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite,
     true, "hello"},
    {"no-truncate makes", false, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite, true,
     ""},
    {"create makes", false, CFile::modeCreate | CFile::modeWrite, true, ""},
    {"plain open keeps", true, CFile::modeReadWrite, true, "hello"},
    {"plain open needs the file", false, CFile::modeReadWrite, false, nullptr},
};

TEST_F(FileTest, CreateTruncateAndNoTruncate) {
    for (const Kind kind : kKinds) {
        for (const CreateCase& c : kCreateCases) {
            SCOPED_TRACE(std::string(NameOf(kind)) + ": " + c.name);
            const std::string native = Native("f");
            // Removes the file left by the previous row, so each row starts only from its own
            // `exists`.
            unlink(native.c_str());
            if (c.exists)
                sandbox_.WriteFile(native, "hello");
            auto file = Make(kind);
            ASSERT_EQ(file->Open(Win("f").c_str(), c.flags | CFile::typeBinary), c.opens);
            if (c.opens) {
                EXPECT_EQ(file->GetPosition(), 0u);
                // Rows that open all have a non-null `after`, so building a string from it here is
                // valid.
                EXPECT_EQ(file->GetLength(), std::string(c.after).size());
                file->Close();
            }
            ASSERT_EQ(Sandbox::Exists(native), c.after != nullptr);
            if (c.after) {
                EXPECT_EQ(Sandbox::ReadFile(native), c.after);
            }
        }
    }
}

// A peek at the descriptor, for what only the system can tell.
class PeekFile : public CFile {
  public:
    int fd() const { return m_fd; }
};

// As a new file on Windows inherits its folder's access list: others read it where they may
// read the folder, only its owner writes it, whatever the umask; it stays writable through the
// open that made it.
TEST_F(FileTest, ANewFileTakesItsFoldersReadAccessAndItsOwnersWriteAccessAlone) {
    const struct {
        mode_t folder;
        mode_t file;
    } cases[] = {{0700, 0600}, {0755, 0644}, {0750, 0640},
                 {0705, 0604}, {0777, 0644}, {01777, 0644}};
    // The umask stays 0 except around each Open, so the mkdir and chmod of the test are not
    // narrowed by it. The saved value is restored at the end.
    const mode_t saved = umask(0);
    for (const auto& c : cases) {
        // Even 0277, which would drop the owner's write bit, must leave the modes in the table.
        // For example, folder 0705 gives file 0604, and folder 0777 gives 0644, because others'
        // write is never passed on.
        for (const mode_t mask : {mode_t{0277}, mode_t{022}, mode_t{0}}) {
            SCOPED_TRACE(std::to_string(c.folder) + " umask " + std::to_string(mask));
            const std::string folder = Native("folder");
            // This mkdir fails if the folder from the last round is still there, which is why the
            // round ends with remove_all.
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
            umask(mask);
            PeekFile file;
            const bool opened = file.Open(Sandbox::Win(folder + "/new").c_str(),
                                          CFile::modeCreate | CFile::modeReadWrite);
            umask(0);
            ASSERT_TRUE(opened);
            struct stat st {};
            ASSERT_EQ(stat((folder + "/new").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.file);
            // The descriptor must be close-on-exec.
            EXPECT_NE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
            // Writing through the open that made the file succeeds even when the umask of that
            // round removes write access.
            file.Write("ok", 2);
            file.Close();
            EXPECT_EQ(Sandbox::ReadFile(folder + "/new"), "ok");
            std::filesystem::remove_all(folder);
        }
    }
    umask(saved);

    // A file that was there keeps its own mode.
    sandbox_.WriteFile(Native("old"), "old");
    ASSERT_EQ(chmod(Native("old").c_str(), 0664), 0);
    CFile old;
    ASSERT_TRUE(old.Open(Win("old").c_str(), CFile::modeCreate | CFile::modeWrite));
    old.Close();
    struct stat st {};
    ASSERT_EQ(stat(Native("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// A regular file of this user that no one else may write passes; one of another user (65534),
// one its group or others may write, a folder, a pipe and a missing file do not. The open
// file is judged by itself, the path by the file its links lead to.
TEST_F(FileTest, OnlyARegularFileOfThisUserThatNoOneElseMayWriteIsOwnedByTheUserAlone) {
    const uid_t other = 65534;
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool alone;
    } cases[] = {
        {"mine", 0644, geteuid(), true},
        {"mine, private", 0600, geteuid(), true},
        {"mine, read-only", 0444, geteuid(), true},
        {"group writes", 0664, geteuid(), false},
        {"others write", 0646, geteuid(), false},
        {"anyone writes", 0777, geteuid(), false},
        {"another user's", 0644, other, false},
        {"another user's, open", 0777, other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string native = Native(c.name);
        sandbox_.WriteFile(native, "x");
        ASSERT_EQ(chown(native.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(native.c_str(), c.mode), 0);
        // Cleared first, so a passing check must leave 0 and a failing one must set
        // ERROR_ACCESS_DENIED.
        SetLastError(0);
        EXPECT_EQ(c.alone, IsFileOwnedByUserAlone(Sandbox::Win(native).c_str()) != FALSE);
        EXPECT_EQ(c.alone ? 0u : static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
        CFile file;
        // Every case is readable by this user, so the open succeeds and the method on the open
        // file is judged the same way as the path.
        ASSERT_TRUE(file.Open(Sandbox::Win(native).c_str(), CFile::modeRead));
        EXPECT_EQ(c.alone, file.IsOwnedByUserAlone() != FALSE);
    }
    // The link is owned by the other user but leads to "mine", and the path is judged by the file
    // the link leads to.
    ASSERT_EQ(symlink(Native("mine").c_str(), Native("link").c_str()), 0);
    ASSERT_EQ(lchown(Native("link").c_str(), other, static_cast<gid_t>(-1)), 0);
    EXPECT_TRUE(IsFileOwnedByUserAlone(Win("link").c_str())) << "the file the link leads to";
    ASSERT_EQ(mkdir(Native("folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(Native("pipe").c_str(), 0600), 0);
    for (const char* name : {"folder", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsFileOwnedByUserAlone(Win(name).c_str()));
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
    // A missing file fails with ERROR_FILE_NOT_FOUND rather than ERROR_ACCESS_DENIED.
    EXPECT_FALSE(IsFileOwnedByUserAlone(Win("none").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_FALSE(CFile().IsOwnedByUserAlone()) << "a closed file";
}

TEST_F(FileTest, ReopeningAnObjectReleasesItsFirstFile) {
    sandbox_.WriteFile(Native("a"), "a");
    sandbox_.WriteFile(Native("b"), "b");
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(NameOf(kind));
        auto file = Make(kind);
        ASSERT_TRUE(file->Open(Win("a").c_str(), CFile::modeRead));
        // A second Open on the same object releases "a": another object can open "a", while "b" is
        // now held, so a fresh object is refused.
        ASSERT_TRUE(file->Open(Win("b").c_str(), CFile::modeRead));
        CFile other;
        EXPECT_TRUE(other.Open(Win("a").c_str(), CFile::modeRead));
        EXPECT_FALSE(CFile().Open(Win("b").c_str(), CFile::modeRead));
    }
}

TEST_F(FileTest, ReadWriteAndShortReadAtTheEnd) {
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(NameOf(kind));
        auto file = Make(kind);
        ASSERT_TRUE(file->Open(Win("rw").c_str(),
                               CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
        file->Write("hello world", 11);
        EXPECT_EQ(file->GetLength(), 11u);
        file->SeekToBegin();
        char buffer[32] = {};
        // Reading 5 of 11 bytes, then asking for 32, returns the 6 that remain. At the end, Read
        // returns 0 instead of throwing.
        EXPECT_EQ(file->Read(buffer, 5), 5u);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        EXPECT_EQ(file->Read(buffer, sizeof buffer), 6u);
        EXPECT_EQ(std::string(buffer, 6), " world");
        EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
        file->Close();
        EXPECT_EQ(Sandbox::ReadFile(Native("rw")), "hello world");
    }
}

struct SeekCase {
    UINT from;
    LONGLONG offset;
    ULONGLONG start;     // position before the seek
    ULONGLONG position;  // position after it
    int next;            // the byte read there, or -1 at the end
};

// Offsets into "0123456789": from the current position 5 by -2 lands on 3, which reads '3'. From
// the end by 0 lands on 10, where there is nothing to read. Seeking to 20, past the end, is
// allowed and reads nothing.
const SeekCase kSeekCases[] = {
    {CFile::begin, 3, 7, 3, '3'},   {CFile::current, 3, 2, 5, '5'}, {CFile::current, -2, 5, 3, '3'},
    {CFile::current, 0, 4, 4, '4'}, {CFile::end, -1, 0, 9, '9'},    {CFile::end, 0, 0, 10, -1},
    {CFile::begin, 20, 0, 20, -1},
};

TEST_F(FileTest, SeekFromBeginCurrentAndEnd) {
    sandbox_.WriteFile(Native("digits"), "0123456789");
    for (const Kind kind : kKinds) {
        auto file = Make(kind);
        ASSERT_TRUE(file->Open(Win("digits").c_str(), CFile::modeRead | CFile::typeBinary));
        for (const SeekCase& c : kSeekCases) {
            SCOPED_TRACE(std::string(NameOf(kind)) + " from " + std::to_string(c.from) + " by " +
                         std::to_string(c.offset));
            // Each row sets its own starting position, so rows do not depend on the position left
            // by the one before.
            file->Seek(static_cast<LONGLONG>(c.start), CFile::begin);
            EXPECT_EQ(file->Seek(c.offset, c.from), c.position);
            EXPECT_EQ(file->GetPosition(), c.position);
            char byte = 0;
            const UINT got = file->Read(&byte, 1);
            // -1 stands for a Read that returned no byte.
            EXPECT_EQ(got == 1 ? byte : -1, c.next);
        }
    }
}

TEST_F(FileTest, BadSeekThrowsAndKeepsThePosition) {
    sandbox_.WriteFile(Native("digits"), "0123456789");
    // Each of these leads to a negative position (-1, 4-100, 10-11) or uses the origin 7, which
    // names no seek origin. All must throw badSeek and leave the position at 4.
    const std::pair<UINT, LONGLONG> bad[] = {
        {CFile::begin, -1}, {CFile::current, -100}, {CFile::end, -11}, {7, 0}};
    for (const Kind kind : kKinds) {
        auto file = Make(kind);
        ASSERT_TRUE(file->Open(Win("digits").c_str(), CFile::modeRead | CFile::typeBinary));
        for (const auto& [from, offset] : bad) {
            SCOPED_TRACE(std::string(NameOf(kind)) + " from " + std::to_string(from));
            file->Seek(4, CFile::begin);
            auto error = Thrown([&] { file->Seek(offset, from); });
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->m_cause, CFileException::badSeek);
            EXPECT_STREQ(error->m_strFileName, Win("digits").c_str());
            EXPECT_EQ(file->GetPosition(), 4u);
        }
    }
}

TEST_F(FileTest, SetLengthGrowsWithZerosAndCuts) {
    // The file is rewritten to "abc" before each row. Growing fills with zero bytes, and cutting
    // keeps the first bytes. Even when the length becomes 0, the position stays 1.
    const std::pair<ULONGLONG, std::string> cases[] = {
        {6, std::string("abc\0\0\0", 6)}, {2, "ab"}, {0, ""}, {3, "abc"}};
    for (const Kind kind : kKinds) {
        for (const auto& [length, expected] : cases) {
            SCOPED_TRACE(std::string(NameOf(kind)) + " to " + std::to_string(length));
            sandbox_.WriteFile(Native("len"), "abc");
            auto file = Make(kind);
            ASSERT_TRUE(file->Open(Win("len").c_str(), CFile::modeReadWrite | CFile::typeBinary));
            file->Seek(1, CFile::begin);
            file->SetLength(length);
            EXPECT_EQ(file->GetLength(), length);
            EXPECT_EQ(file->GetPosition(), 1u);
            file->Close();
            EXPECT_EQ(Sandbox::ReadFile(Native("len")), expected);
        }
    }
}

TEST_F(FileTest, StdioSetLengthCountsBufferedBytes) {
    sandbox_.WriteFile(Native("len"), "abcdef");
    CStdioFile file;
    ASSERT_TRUE(file.Open(Win("len").c_str(), CFile::modeReadWrite | CFile::typeBinary));
    // Nine bytes written through the stdio class sit over "abcdef". SetLength must count them: the
    // file ends as "1234", not "abcd".
    file.WriteString("123456789");
    file.SetLength(4);
    EXPECT_EQ(file.GetLength(), 4u);
    file.Close();
    EXPECT_EQ(Sandbox::ReadFile(Native("len")), "1234");
}

struct OperationFailure {
    const char* name;
    Kind kind;
    // Every row here leaves it null, so each opens the sandbox file "f".
    const char* path;  // Windows form; null for the sandbox file "f"
    UINT flags;        // ~0u: the object is never opened
    std::function<void(CFile&)> operation;
    int cause;
    LONG osError;
    bool noRoom;  // the operation runs where no byte more fits into a file
};

// While it lives, no byte fits into any file of the process (the file size limit is 0).
class NoRoomForBytes {
  public:
    NoRoomForBytes() {
        // Saves the old limits, so the destructor can put them back.
        getrlimit(RLIMIT_FSIZE, &saved_);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved_;
        // Only the soft limit drops to 0. The hard limit stays, so the destructor may raise the
        // soft limit back.
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoRoomForBytes() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, SIG_DFL);
    }

  private:
    rlimit saved_{};
};

TEST_F(FileTest, OperationFailuresThrowCauseAndOsError) {
    const UINT kClosed = ~0u;
    const OperationFailure cases[] = {
        {"write on a read-only open", Kind::kFile, nullptr, CFile::modeRead,
         [](CFile& f) { f.Write("x", 1); }, CFileException::accessDenied, ERROR_ACCESS_DENIED,
         false},
        {"read on a write-only open", Kind::kFile, nullptr, CFile::modeWrite,
         [](CFile& f) {
             char b;
             f.Read(&b, 1);
         },
         CFileException::accessDenied, ERROR_ACCESS_DENIED, false},
        {"set length on a read-only open", Kind::kFile, nullptr, CFile::modeRead,
         [](CFile& f) { f.SetLength(1); }, CFileException::accessDenied, ERROR_ACCESS_DENIED,
         false},
        {"stdio write on a read-only open", Kind::kStdio, nullptr, CFile::modeRead,
         [](CFile& f) {
             // The stdio write may be held in a buffer, so Flush forces the error to show.
             static_cast<CStdioFile&>(f).WriteString("x\n");
             f.Flush();
         },
         CFileException::accessDenied, ERROR_ACCESS_DENIED, false},
        {"read when closed", Kind::kFile, nullptr, kClosed,
         [](CFile& f) {
             char b;
             f.Read(&b, 1);
         },
         CFileException::invalidFile, ERROR_INVALID_HANDLE, false},
        {"write when closed", Kind::kStdio, nullptr, kClosed,
         [](CFile& f) { static_cast<CStdioFile&>(f).WriteString("x"); },
         CFileException::invalidFile, ERROR_INVALID_HANDLE, false},
        {"length when closed", Kind::kFile, nullptr, kClosed, [](CFile& f) { f.GetLength(); },
         CFileException::invalidFile, ERROR_INVALID_HANDLE, false},
        {"seek when closed", Kind::kStdio, nullptr, kClosed, [](CFile& f) { f.SeekToEnd(); },
         CFileException::invalidFile, ERROR_INVALID_HANDLE, false},
        {"write to a full disk", Kind::kFile, nullptr, CFile::modeWrite,
         [](CFile& f) { f.Write("x", 1); }, CFileException::diskFull, ERROR_DISK_FULL, true},
        {"stdio flush to a full disk", Kind::kStdio, nullptr, CFile::modeWrite,
         [](CFile& f) {
             static_cast<CStdioFile&>(f).WriteString("line\n");
             f.Flush();
         },
         CFileException::diskFull, ERROR_DISK_FULL, true},
        {"stdio close with bytes for a full disk", Kind::kStdio, nullptr, CFile::modeWrite,
         [](CFile& f) {
             // With no Flush, the buffered line reaches the disk only at Close, which must report
             // the full disk itself.
             static_cast<CStdioFile&>(f).WriteString("line\n");
             f.Close();
         },
         CFileException::diskFull, ERROR_DISK_FULL, true},
    };
    sandbox_.WriteFile(Native("f"), "data");
    for (const OperationFailure& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path ? std::string(c.path) : Win("f");
        auto file = Make(c.kind);
        if (c.flags != kClosed) {
            ASSERT_TRUE(file->Open(path.c_str(), c.flags));
        }
        auto error = Thrown([&] {
            // The limit lives only inside the lambda, so it is lifted when the operation returns
            // or throws, before the checks, Abort and the final read.
            std::unique_ptr<NoRoomForBytes> noRoom;
            if (c.noRoom)
                noRoom = std::make_unique<NoRoomForBytes>();
            c.operation(*file);
        });
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->m_cause, c.cause);
        EXPECT_EQ(error->m_lOsError, c.osError);
        if (c.flags != kClosed) {
            EXPECT_STREQ(error->m_strFileName, path.c_str());
        }
        // Clean-up after a failure never throws, and a failed close leaves the file closed.
        file->Abort();
        EXPECT_FALSE(file->IsOpen());
    }
    // No row wrote a byte to "f", and the write-only opens without modeCreate did not truncate it.
    EXPECT_EQ(Sandbox::ReadFile(Native("f")), "data");
}

struct WriteModeCase {
    UINT typeFlag;
    const char* expected;
};

TEST_F(FileTest, TextModeWritesCrLfAndBinaryModeDoesNot) {
    // With no type flag, CStdioFile writes as in text mode. Both WriteString and Write turn "\n"
    // into "\r\n".
    const WriteModeCase cases[] = {
        {0, "a\r\nb\r\n\r\nc"},
        {CFile::typeText, "a\r\nb\r\n\r\nc"},
        {CFile::typeBinary, "a\nb\n\nc"},
    };
    for (const WriteModeCase& c : cases) {
        SCOPED_TRACE(c.typeFlag);
        {
            CStdioFile file;
            ASSERT_TRUE(
                file.Open(Win("t").c_str(), CFile::modeCreate | CFile::modeWrite | c.typeFlag));
            file.WriteString("a\nb\n");
            file.Write("\nc", 2);
            // GetLength counts bytes after translation: 10 in text mode, 7 in binary mode.
            EXPECT_EQ(file.GetLength(), std::string(c.expected).size());
        }
        EXPECT_EQ(Sandbox::ReadFile(Native("t")), c.expected);
    }
}

struct ReadLinesCase {
    const char* content;
    UINT typeFlag;
    std::vector<std::string> lines;
};

TEST_F(FileTest, ReadStringReturnsLinesWithoutTheirEnds) {
    const std::string longLine(10000, 'x');
    // In text mode, a lone "\r" stays inside a line, as does a final "\r" with nothing after it. A
    // last line without an end is still returned. Binary mode strips only "\n", so "one\r" keeps
    // its "\r".
    const ReadLinesCase cases[] = {
        {"one\r\ntwo\nthree", 0, {"one", "two", "three"}},
        {"", 0, {}},
        {"\r\n\r\n", 0, {"", ""}},
        {"a\rb\r\n", 0, {"a\rb"}},
        {"end\r", 0, {"end\r"}},
        {"one\r\ntwo\n", CFile::typeBinary, {"one\r", "two"}},
    };
    for (const ReadLinesCase& c : cases) {
        SCOPED_TRACE(c.content);
        sandbox_.WriteFile(Native("lines"), c.content);
        CStdioFile file;
        ASSERT_TRUE(file.Open(Win("lines").c_str(), CFile::modeRead | c.typeFlag));
        std::vector<std::string> lines;
        // Starts as "stale", so the empty-line row shows that ReadString replaces the content
        // rather than leaving the old text.
        CString line("stale");
        while (file.ReadString(line))
            lines.emplace_back(line.GetString(), line.GetLength());
        EXPECT_EQ(lines, c.lines);
        // After the end, a further call keeps returning false.
        EXPECT_FALSE(file.ReadString(line));
    }
    // A line of 10000 characters must come back whole, and the next read must start right after
    // its "\r\n".
    sandbox_.WriteFile(Native("lines"), longLine + "\r\nafter\r\n");
    CStdioFile file;
    ASSERT_TRUE(file.Open(Win("lines").c_str(), CFile::modeRead));
    CString line;
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.str(), longLine);
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.str(), "after");
}

TEST_F(FileTest, TextModeReadTurnsCrLfIntoLf) {
    sandbox_.WriteFile(Native("t"), "a\r\nb\rc\r\n");
    CStdioFile text;
    ASSERT_TRUE(text.Open(Win("t").c_str(), CFile::modeRead));
    char buffer[32] = {};
    // The count returned by Read sets how much of the buffer makes up the string.
    EXPECT_EQ(std::string(buffer, text.Read(buffer, sizeof buffer)), "a\nb\rc\n");
    text.Close();
    CStdioFile binary;
    ASSERT_TRUE(binary.Open(Win("t").c_str(), CFile::modeRead | CFile::typeBinary));
    EXPECT_EQ(std::string(buffer, binary.Read(buffer, sizeof buffer)), "a\r\nb\rc\r\n");
}

TEST_F(FileTest, StdioSwitchesBetweenReadingAndWriting) {
    sandbox_.WriteFile(Native("rw"), "line1\r\nline2\r\n");
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(Win("rw").c_str(), CFile::modeReadWrite));
        CString line;
        // The read consumes "line1\r\n" (7 bytes), so "XY" is written over "li" of the second
        // line.
        ASSERT_TRUE(file.ReadString(line));
        file.WriteString("XY");
    }
    EXPECT_EQ(Sandbox::ReadFile(Native("rw")), "line1\r\nXYne2\r\n");
    {
        CStdioFile file;
        ASSERT_TRUE(file.Open(Win("rw").c_str(), CFile::modeReadWrite));
        // "AB" covers "li" at the start, and the read that follows starts right after it, giving
        // "ne1".
        file.WriteString("AB");
        CString line;
        ASSERT_TRUE(file.ReadString(line));
        EXPECT_EQ(line.str(), "ne1");
    }
    EXPECT_EQ(Sandbox::ReadFile(Native("rw")), "ABne1\r\nXYne2\r\n");
}

TEST_F(FileTest, StdioFlushAndCloseReachTheDisk) {
    CStdioFile file;
    ASSERT_TRUE(file.Open(Win("log").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    file.WriteString("first\n");
    file.Flush();
    // Flush puts the bytes on disk while the file stays open, with "\n" written as "\r\n".
    EXPECT_EQ(Sandbox::ReadFile(Native("log")), "first\r\n");
    file.WriteString("second\n");
    file.Close();
    EXPECT_EQ(Sandbox::ReadFile(Native("log")), "first\r\nsecond\r\n");
    EXPECT_FALSE(file.IsOpen());
    // A second Close, and a Flush on a closed file, do not throw. The later read-write open shows
    // the first close released the file.
    file.Close();
    file.Flush();
    CFile again;
    EXPECT_TRUE(again.Open(Win("log").c_str(), CFile::modeReadWrite));
}

TEST_F(FileTest, DestructorsCloseAndKeepBufferedBytes) {
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(NameOf(kind));
        {
            auto file = Make(kind);
            ASSERT_TRUE(file->Open(Win("d").c_str(),
                                   CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
            // No Close or Flush: the destructor of either class must write the buffered bytes and
            // release the file.
            file->Write("kept", 4);
        }
        EXPECT_EQ(Sandbox::ReadFile(Native("d")), "kept");
        CFile again;
        EXPECT_TRUE(again.Open(Win("d").c_str(), CFile::modeReadWrite));
    }
}

TEST_F(FileTest, LinesFromTwoThreadsStayWhole) {
    constexpr int kLines = 2000;
    // Lines differ in length (n % 300 letters) and carry the thread and line number, so a torn or
    // mixed line cannot match.
    auto lineOf = [](int thread, int n) {
        return "thread " + std::to_string(thread) + " line " + std::to_string(n) + " " +
               std::string(static_cast<size_t>(n % 300), static_cast<char>('a' + thread)) + "\n";
    };
    CStdioFile file;
    ASSERT_TRUE(file.Open(Win("log").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    auto writer = [&](int thread) {
        for (int n = 0; n < kLines; ++n) {
            file.WriteString(lineOf(thread, n).c_str());
            // Flushes every 50 lines, so flushes from one thread fall between the writes of the
            // other.
            if (n % 50 == 0)
                file.Flush();
        }
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    first.join();
    second.join();
    file.Close();

    const std::string disk = Sandbox::ReadFile(Native("log"));
    int next[2] = {0, 0};
    size_t at = 0;
    while (at < disk.size()) {
        // The file is in text mode, so each line ends in "\r\n". Its "\n" is added back to compare
        // with lineOf.
        const size_t end = disk.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = disk.substr(at, end - at) + "\n";
        // The 9-character prefix picks the thread. next[] then demands each thread's lines in
        // order, and exactly kLines of them.
        const int thread = line.compare(0, 9, "thread 1 ") == 0 ? 1 : 0;
        ASSERT_LT(next[thread], kLines);
        ASSERT_EQ(line, lineOf(thread, next[thread]));
        ++next[thread];
        at = end + 2;
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

TEST_F(FileTest, ErrorMessageNamesTheFile) {
    CFile file;
    CFileException error;
    ASSERT_FALSE(file.Open(Win("missing").c_str(), CFile::modeRead, &error));
    char text[1024];
    UINT help = 99;
    // The message must contain the Windows-form path, and the help context must be set to 0.
    ASSERT_TRUE(error.GetErrorMessage(text, sizeof text, &help));
    EXPECT_NE(std::string(text).find(Win("missing")), std::string::npos);
    EXPECT_EQ(help, 0u);
    char small[8];
    // An 8-byte buffer takes 7 characters of the cut message plus its terminator, and the call
    // still succeeds.
    ASSERT_TRUE(error.GetErrorMessage(small, sizeof small));
    EXPECT_EQ(std::string(small).size(), sizeof small - 1);
    // A null buffer, or a size of 0, makes the call return FALSE.
    EXPECT_FALSE(error.GetErrorMessage(nullptr, 10));
    EXPECT_FALSE(error.GetErrorMessage(text, 0));
}

}  // namespace
