/*
 * Tests the layer's folder functions (GetTempPathA, GetWindowsDirectoryA, GetCurrentDirectoryA,
 * CreateDirectoryA, DeleteFileA and GetDiskFreeSpaceExA) against real folders in a sandbox,
 * comparing each answer with the Windows form that Sandbox::Win gives for a native path.
 * FoldersTest saves the working folder before each test and returns to it afterwards, so a test
 * that changes folder cannot affect the next one. Most tests walk a table of cases under
 * SCOPED_TRACE, setting TMPDIR, modes, owners or links for each case. They check both the returned
 * length and the last error.
 */
#include "platform/fs/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/lasterror.h"
#include "platform/base/path.h"
#include "platform/base/xdg.h"
#include "platform/fs/file.h"
#include "support/sandbox.h"

namespace {

using fixtures::Sandbox;

// True only when stat succeeds and names a directory; stat follows links, so a link to a folder
// also counts.
bool IsFolder(const std::string& native) {
    struct stat st {};
    return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves every link on the way; gives the empty string when realpath fails, so a comparison
// against a missing path fails instead of matching.
std::string RealPath(const std::string& native) {
    char resolved[PATH_MAX];
    return realpath(native.c_str(), resolved) ? std::string(resolved) : std::string();
}

class FoldersTest : public fixtures::SandboxTest {
  protected:
    // The folder is kept as an open descriptor, not a path, so fchdir can return to it even after
    // a test has changed into a folder it then removed; if open fails, savedCwd_ stays -1 and
    // TearDown does nothing.
    void SetUp() override { savedCwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
    void TearDown() override {
        if (savedCwd_ >= 0) {
            EXPECT_EQ(fchdir(savedCwd_), 0);
            close(savedCwd_);
        }
    }
    // Native gives the sandbox path of a name, and Win gives the Windows form of that same path.
    std::string Native(const std::string& name) const { return sandbox_.Path(name); }
    std::string Win(const std::string& name) const { return Sandbox::Win(Native(name)); }

    int savedCwd_ = -1;
};

// Another user's uid, for folders that are not this user's.
const uid_t kOtherUser = 65534;

// $TMPDIR only when only this user can change it; otherwise a private folder of the layer's.
TEST_F(FoldersTest, TempPathIsAFolderOfThisUserOnlyEndingInBackslash) {
    // The private folder that every refused TMPDIR must fall back to.
    const std::string own = sandbox_.state() + "/ZELVDownloader/tmp";
    struct Case {
        const char* name;
        std::string tmpdir;  // empty: unset
        std::string expected;
    };
    // Each expected value is native; Sandbox::Folder makes its folder and returns the path while
    // the table is built, so the cases' folders exist before the loop. Mode 0755 is accepted
    // because only the owner can write, while 0770 and 01777 are refused.
    const Case cases[] = {
        {"sandbox", sandbox_.temp(), sandbox_.temp()},
        {"trailing slash", sandbox_.temp() + "/", sandbox_.temp()},
        {"readable by others", Sandbox::Folder(Native("open"), 0755, geteuid()), Native("open")},
        {"unset", "", own},
        {"shared with the sticky bit", Sandbox::Folder(Native("shared"), 01777, geteuid()), own},
        {"writable by the group", Sandbox::Folder(Native("group"), 0770, geteuid()), own},
        {"of another user", Sandbox::Folder(Native("theirs"), 0700, kOtherUser), own},
        {"missing", Native("missing"), own},
        {"a file", Native("file"), own},
        {"reached through a link of the user's", Native("own-link"), sandbox_.temp()},
        {"reached through a link in a shared folder", Native("shared/link"), own},
    };
    // The file and the links are made after the table because the table only names them;
    // "shared/link" lands inside the sticky folder the table made, so it is reached through a
    // folder others can change.
    sandbox_.WriteFile(Native("file"), "");
    ASSERT_EQ(symlink(sandbox_.temp().c_str(), Native("own-link").c_str()), 0);
    ASSERT_EQ(symlink(sandbox_.temp().c_str(), Native("shared/link").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tmpdir.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", c.tmpdir.c_str(), 1);
        }
        char buffer[MAX_PATH] = {};
        const DWORD length = GetTempPathA(MAX_PATH, buffer);
        // One trailing backslash is added to the Windows form; the "trailing slash" case shows
        // that a slash already present is not doubled. The length is counted without the
        // terminating zero.
        const std::string expected = Sandbox::Win(c.expected) + "\\";
        EXPECT_EQ(std::string(buffer), expected);
        EXPECT_EQ(length, expected.size());
    }
    // The refused cases must have made the private folder, for this user alone.
    struct stat st {};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// The private folder is closed to others again when it was opened up, and refused when it or
// the state folder around it belongs to someone else.
TEST_F(FoldersTest, ThePrivateTempFolderIsTightenedOrRefused) {
    // With TMPDIR unset, the private folder is the one chosen.
    unsetenv("TMPDIR");
    const std::string state = sandbox_.state() + "/ZELVDownloader";
    const std::string own = state + "/tmp";
    ASSERT_TRUE(platform::MakeFolders(own, 0700));
    // The folder is opened up to 0777; the next call must put it back to 0700, and it answers
    // own.size() + 1 for the backslash.
    Sandbox::Folder(own, 0777, geteuid());
    char buffer[MAX_PATH] = {};
    EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), own.size() + 1);
    struct stat st {};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The folder and then its state folder are each given to another user in turn, and given back
    // at the end of each round, so every round tests one foreign owner.
    for (const std::string& theirs : {own, state}) {
        SCOPED_TRACE(theirs);
        Sandbox::Folder(theirs, 0755, kOtherUser);
        // Cleared first so that a stale error from an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        Sandbox::Folder(theirs, 0700, geteuid());
    }
}

TEST_F(FoldersTest, WindowsFolderIsTheLayersOwnWithATempFolder) {
    const std::string expected = sandbox_.state() + "/ZELVDownloader/Windows";
    // The second round runs after both folders were removed, so each call must make them again
    // rather than once. The length has no trailing backslash, unlike the temp path.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first call" : "after the folder was removed");
        char buffer[MAX_PATH] = {};
        const UINT length = GetWindowsDirectoryA(buffer, MAX_PATH);
        EXPECT_EQ(std::string(buffer), Sandbox::Win(expected));
        EXPECT_EQ(length, expected.size());
        EXPECT_TRUE(IsFolder(expected));
        EXPECT_TRUE(IsFolder(expected + "/Temp"));
        // Temp goes first because rmdir removes only empty folders.
        ASSERT_EQ(rmdir((expected + "/Temp").c_str()), 0);
        ASSERT_EQ(rmdir(expected.c_str()), 0);
    }
}

// The layer's folders are named with the links above the state folder resolved, however the
// home or the state folder's base is reached.
TEST_F(FoldersTest, TheLayersFoldersAreNamedWithTheLinksAboveThemResolved) {
    using Reach = Sandbox::Reach;
    // Each Reach builds its own Sandbox; the expected names pass the state folder through
    // RealPath, so links above it appear resolved.
    for (const Reach reach : {Reach::kPlain, Reach::kHomeThroughLink, Reach::kStateThroughLink}) {
        SCOPED_TRACE(fixtures::NameOf(reach));
        Sandbox sandbox(reach);
        unsetenv("TMPDIR");  // the sandbox puts it back
        char buffer[MAX_PATH] = {};
        ASSERT_GT(GetWindowsDirectoryA(buffer, MAX_PATH), 0u);
        const std::string state = RealPath(sandbox.state()) + "/ZELVDownloader";
        EXPECT_EQ(std::string(buffer), Sandbox::Win(state + "/Windows"));
        ASSERT_GT(GetTempPathA(MAX_PATH, buffer), 0u);
        EXPECT_EQ(std::string(buffer), Sandbox::Win(state + "/tmp") + "\\");
    }
}

// A link in the place of the state folder or of a folder the layer makes in it is never
// followed: the folder is not named, and the folder of the user's that the link names stays
// empty.
TEST_F(FoldersTest, ALinkInThePlaceOfTheLayersOwnFolderIsNeverFollowed) {
    unsetenv("TMPDIR");
    const std::string state = sandbox_.state() + "/ZELVDownloader";
    // A folder of the user's that every link points to; after each refused call it must still be
    // empty and 0755.
    const std::string mine = Sandbox::Folder(Native("mine"), 0755, geteuid());
    struct Case {
        const char* what;
        std::string link;
        bool temp;  // else the Windows folder is asked for
    };
    const Case cases[] = {
        {"the Windows folder", state + "/Windows", false},
        {"the Windows folder's Temp", state + "/Windows/Temp", false},
        {"the state folder, for the Windows folder", state, false},
        {"the private temporary folder", state + "/tmp", true},
        {"the state folder, for the temporary folder", state, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes the previous case's link itself, not the folder it names; the parents
        // are then made so that the link stands where the layer would make its folder.
        std::filesystem::remove_all(state);
        std::filesystem::create_directories(std::filesystem::path(c.link).parent_path());
        ASSERT_EQ(symlink(mine.c_str(), c.link.c_str()), 0);
        char buffer[MAX_PATH] = {};
        SetLastError(0);
        EXPECT_EQ(c.temp ? GetTempPathA(MAX_PATH, buffer) : GetWindowsDirectoryA(buffer, MAX_PATH),
                  0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        EXPECT_TRUE(std::filesystem::is_empty(mine));
        struct stat st {};
        ASSERT_EQ(stat(mine.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << "left as it was";
    }
}

// The call takes the size before the buffer, as GetCurrentDirectoryA and GetTempPathA do;
// GetWindowsDirectoryA takes them the other way round, so its case wraps it in a lambda.
struct BufferCase {
    const char* name;
    std::function<DWORD(DWORD size, LPSTR buffer)> call;
    std::function<std::string()> expected;
};

TEST_F(FoldersTest, FolderTextsFollowTheBufferProtocol) {
    // The current folder is expected with its links resolved, hence RealPath on the sandbox path.
    ASSERT_EQ(mkdir(Native("cwd").c_str(), 0700), 0);
    ASSERT_EQ(chdir(Native("cwd").c_str()), 0);
    const std::string state = sandbox_.state();
    const BufferCase cases[] = {
        {"current folder", GetCurrentDirectoryA,
         [this] { return Sandbox::Win(RealPath(Native("cwd"))); }},
        {"temporary folder", GetTempPathA, [this] { return Sandbox::Win(sandbox_.temp()) + "\\"; }},
        {"Windows folder",
         [](DWORD size, LPSTR buffer) { return GetWindowsDirectoryA(buffer, size); },
         [state] { return Sandbox::Win(state + "/ZELVDownloader/Windows"); }},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.expected();
        const DWORD length = static_cast<DWORD>(text.size());
        // For a 10-character text, size 0 with no buffer and size 10 both answer 11 (the room
        // needed with the zero) and leave the buffer untouched. Size 11 answers 10 and writes the
        // text and its zero.
        EXPECT_EQ(c.call(0, nullptr), length + 1);
        std::string buffer(length + 8, '#');
        EXPECT_EQ(c.call(length, buffer.data()), length + 1);
        EXPECT_EQ(buffer, std::string(length + 8, '#'));
        EXPECT_EQ(c.call(length + 1, buffer.data()), length);
        EXPECT_EQ(buffer.substr(0, length + 1), text + '\0');
    }
}

// A current folder removed from under the process must fail with 0; any nonzero error is accepted.
TEST_F(FoldersTest, CurrentFolderThatWasRemovedFails) {
    ASSERT_EQ(mkdir(Native("gone").c_str(), 0700), 0);
    ASSERT_EQ(chdir(Native("gone").c_str()), 0);
    ASSERT_EQ(rmdir(Native("gone").c_str()), 0);
    SetLastError(ERROR_SUCCESS);
    char buffer[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, buffer), 0u);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

struct CreateCase {
    const char* name;
    std::string path;  // Windows form
    BOOL result;
    DWORD error;
    std::string madeFolder;  // native; empty when no folder must appear
};

// Made folders are the user's alone (what the program keeps there is no one else's to read),
// whatever the umask and the parent's mode.
TEST_F(FoldersTest, CreateDirectoryMakesOnlyTheLastFolderForItsOwnerAlone) {
    // The chmod follows mkdir because the umask may have cleared bits; a 0755 parent shows that
    // new folders do not take their parent's mode.
    ASSERT_EQ(mkdir(Native("existing").c_str(), 0755), 0);
    ASSERT_EQ(chmod(Native("existing").c_str(), 0755), 0);
    sandbox_.WriteFile(Native("file"), "x");
    // The "260 characters" name is sized from the root's length so that the whole path reaches the
    // count the case is named for, and it must be refused as too long.
    const CreateCase cases[] = {
        {"new folder", Win("new"), TRUE, 0, Native("new")},
        {"trailing backslash", Win("slash") + "\\", TRUE, 0, Native("slash")},
        {"doubled separator", Win("existing") + "\\\\inner\\", TRUE, 0, Native("existing/inner")},
        {"existing folder", Win("existing"), FALSE, ERROR_ALREADY_EXISTS, ""},
        {"existing file", Win("file"), FALSE, ERROR_ALREADY_EXISTS, ""},
        {"missing parent", Win("no\\new"), FALSE, ERROR_PATH_NOT_FOUND, ""},
        {"parent is a file", Win("file\\new"), FALSE, ERROR_PATH_NOT_FOUND, ""},
        {"empty", "", FALSE, ERROR_PATH_NOT_FOUND, ""},
        {"260 characters", Win(std::string(259 - sandbox_.root().size(), 'x')), FALSE,
         ERROR_FILENAME_EXCED_RANGE, ""},
    };
    // With umask 0, nothing narrows the mode, so any mode other than 0700 on a made folder comes
    // from the layer itself; the umask is restored after the loop.
    const mode_t saved = umask(0);
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateDirectoryA(c.path.c_str(), nullptr), c.result);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        if (!c.madeFolder.empty()) {
            EXPECT_TRUE(IsFolder(c.madeFolder));
            struct stat st {};
            ASSERT_EQ(stat(c.madeFolder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
    }
    umask(saved);
    // The failing "missing parent" case must not have made the parent along the way.
    EXPECT_FALSE(Sandbox::Exists(Native("no")));
}

struct DeleteCase {
    const char* name;
    std::string path;   // Windows form
    DWORD error;        // 0 when the delete succeeds
    std::string stays;  // native path that must still exist afterwards, or empty
};

TEST_F(FoldersTest, DeleteFileResultsAndErrors) {
    sandbox_.WriteFile(Native("plain"), "x");
    sandbox_.WriteFile(Native("readonly"), "x");
    chmod(Native("readonly").c_str(), 0444);
    sandbox_.WriteFile(Native("held"), "x");
    // The held file stays open for reading until Close, so deleting it must fail with
    // ERROR_SHARING_VIOLATION until then.
    CFile holder;
    ASSERT_TRUE(holder.Open(Win("held").c_str(), CFile::modeRead));
    ASSERT_EQ(mkdir(Native("folder").c_str(), 0700), 0);
    // Deleting the link must remove only the link; the held file it names stays.
    ASSERT_EQ(symlink(Native("held").c_str(), Native("link").c_str()), 0);

    const DeleteCase cases[] = {
        {"plain file", Win("plain"), 0, ""},
        {"link to a held file", Win("link"), 0, Native("held")},
        {"missing file", Win("none"), ERROR_FILE_NOT_FOUND, ""},
        {"missing parent", Win("no\\file"), ERROR_PATH_NOT_FOUND, ""},
        {"folder", Win("folder"), ERROR_ACCESS_DENIED, Native("folder")},
        {"read-only file", Win("readonly"), ERROR_ACCESS_DENIED, Native("readonly")},
        {"held file", Win("held"), ERROR_SHARING_VIOLATION, Native("held")},
        {"260 characters", Win(std::string(259 - sandbox_.root().size(), 'x')),
         ERROR_FILENAME_EXCED_RANGE, ""},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        const BOOL deleted = DeleteFileA(c.path.c_str());
        EXPECT_EQ(deleted, c.error == 0 ? TRUE : FALSE);
        if (!deleted) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        struct stat st {};
        // lstat does not follow links. The path must still exist exactly when the delete failed
        // for a reason other than not found or too long; for example, the folder fails with
        // ERROR_ACCESS_DENIED and stays.
        EXPECT_EQ(lstat(platform::ToNativePath(c.path.c_str()).c_str(), &st) == 0,
                  !deleted && c.error != ERROR_FILE_NOT_FOUND && c.error != ERROR_PATH_NOT_FOUND &&
                      c.error != ERROR_FILENAME_EXCED_RANGE);
        if (!c.stays.empty()) {
            EXPECT_TRUE(Sandbox::Exists(c.stays));
        }
    }
    holder.Close();
    // Once the holder is closed, the same file deletes.
    EXPECT_TRUE(DeleteFileA(Win("held").c_str()));
    EXPECT_FALSE(Sandbox::Exists(Native("held")));
}

TEST_F(FoldersTest, DiskFreeSpaceOfAFolder) {
    // The cases that name no folder, the empty text and NULL, run with the sandbox root as the
    // current folder.
    ASSERT_EQ(chdir(sandbox_.root().c_str()), 0);
    const std::string folder = Sandbox::Win(sandbox_.temp());
    const std::pair<const char*, const char*> good[] = {
        {"folder", folder.c_str()}, {"empty text", ""}, {"NULL", nullptr}};
    for (const auto& [name, path] : good) {
        SCOPED_TRACE(name);
        ULARGE_INTEGER caller{}, total{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExA(path, &caller, &total, &free));
        EXPECT_GT(total.QuadPart, 0u);
        // The three sizes must nest: caller's free space is at most the free space, which is at
        // most the total.
        EXPECT_LE(free.QuadPart, total.QuadPart);
        EXPECT_LE(caller.QuadPart, free.QuadPart);
    }
    // Every output pointer may be null.
    EXPECT_TRUE(GetDiskFreeSpaceExA(folder.c_str(), nullptr, nullptr, nullptr));

    ULARGE_INTEGER caller{};
    SetLastError(ERROR_SUCCESS);
    // A missing folder fails with FALSE and ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(GetDiskFreeSpaceExA(Win("missing").c_str(), &caller, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
