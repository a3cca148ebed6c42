// The registry's database where symbolic links lie on the way to it: the links that the user's
// system put above the state folder are followed; what the layer makes for itself (the state
// folder, the database and its journals) is never reached through one.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "support/sandbox.h"

namespace {

using fixtures::Sandbox;

const char kConnect[] = "SOFTWARE\\Corvantis\\Downloader\\Progress\\Connect";
const int kConnections = 12;

// A pause's save: the bytes written of every connection, each in its own key. ERROR_SUCCESS or
// the first failure.
LONG SaveProgress(DWORD written) {
    for (int i = 0; i < kConnections; ++i) {
        const std::string path = kConnect + std::to_string(i);
        HKEY key = nullptr;
        LONG rc =
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
        if (rc == ERROR_SUCCESS) {
            const DWORD value = written + static_cast<DWORD>(i);
            rc = RegSetValueExA(key, "WrittenBytes", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value), sizeof value);
            RegCloseKey(key);
        }
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return ERROR_SUCCESS;
}

// What the next start reads back of that save: the connection is closed first, as at an end.
bool LoadsBack(DWORD written) {
    platform::CloseRegistryStore();
    for (int i = 0; i < kConnections; ++i) {
        const std::string path = kConnect + std::to_string(i);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        DWORD value = 0, size = sizeof value;
        const LONG rc = RegQueryValueExA(key, "WrittenBytes", nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || value != written + static_cast<DWORD>(i))
            return false;
    }
    return true;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The names in `folder` and its mode, as a test compares them before and after.
std::string Describe(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0)
        return "nothing";
    std::string text = "mode " + std::to_string(st.st_mode & 07777) + ":";
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        text += " " + entry.path().filename().string();
    return text;
}

class RegistryReachTest : public fixtures::SandboxTest,
                          public testing::WithParamInterface<Sandbox::Reach> {
  protected:
    RegistryReachTest() : SandboxTest(GetParam()) {}
    void TearDown() override { platform::CloseRegistryStore(); }
};

// However the home or the state folder's base is reached, a save is kept for the next start,
// in the folder that the links lead to.
TEST_P(RegistryReachTest, APausesSaveLoadsBackAtTheNextStart) {
    ASSERT_EQ(ERROR_SUCCESS, SaveProgress(1000));
    ASSERT_EQ(ERROR_SUCCESS, SaveProgress(2000)) << "a second save over the first";
    EXPECT_TRUE(LoadsBack(2000));
    struct stat st {};
    const std::string stored = RealPath(sandbox_.state()) + "/ZELVDownloader/registry.sqlite3";
    ASSERT_EQ(0, lstat(stored.c_str(), &st)) << stored;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(stored, platform::RegistryDatabasePath());
}

INSTANTIATE_TEST_SUITE_P(Reaches, RegistryReachTest,
                         testing::Values(Sandbox::Reach::kPlain, Sandbox::Reach::kHomeThroughLink,
                                         Sandbox::Reach::kStateThroughLink),
                         [](const auto& info) { return fixtures::NameOf(info.param); });

class RegistryLinksTest : public fixtures::SandboxTest {
  protected:
    void TearDown() override { platform::CloseRegistryStore(); }
};

// A link where the layer's own folder or the database's journals belong is not followed: the
// folder of the user's that it names stays as it was. A link in a folder that others may write
// is not followed either, wherever it lies on the way.
TEST_F(RegistryLinksTest, WhatTheLayerKeepsIsNeverReachedThroughALink) {
    const std::string mine = sandbox_.Path("mine");
    const std::string folder = sandbox_.state() + "/ZELVDownloader";
    const std::string database = folder + "/registry.sqlite3";
    struct Case {
        const char* what;
        std::string stateHome;    // $XDG_STATE_HOME
        std::string link, named;  // a link made at `link` naming `named`
        bool saves;
    };
    const std::string shared = Sandbox::Folder(sandbox_.Path("shared"), 01777, geteuid());
    const Case cases[] = {
        {"the state folder a link to a folder of the user's", sandbox_.state(), folder, mine,
         false},
        {"the state folder's base a link in a folder others may write", shared + "/state",
         shared + "/state", mine, false},
        {"the write-ahead log a link to a file of the user's", sandbox_.state(), database + "-wal",
         mine + "/file", true},
        {"the shared-memory index a link to a file of the user's", sandbox_.state(),
         database + "-shm", mine + "/file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::CloseRegistryStore();
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(mine);
        Sandbox::Folder(mine, 0755, geteuid());
        sandbox_.WriteFile(mine + "/file", "precious");
        setenv("XDG_STATE_HOME", c.stateHome.c_str(), 1);  // the sandbox puts it back
        std::filesystem::create_directories(std::filesystem::path(c.link).parent_path());
        ASSERT_EQ(0, symlink(c.named.c_str(), c.link.c_str())) << c.link;
        const std::string before = Describe(mine);

        testing::internal::CaptureStderr();
        EXPECT_EQ(c.saves, SaveProgress(1000) == ERROR_SUCCESS);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.saves, LoadsBack(1000));
        // A journal's place is cleared as a damaged database's is, with a line that says so.
        EXPECT_EQ(c.saves, said.find(database) != std::string::npos) << said;
        EXPECT_EQ(before, Describe(mine)) << "the folder the link names is left as it was";
        EXPECT_EQ("precious", Sandbox::ReadFile(mine + "/file"));
        unlink(c.link.c_str());
    }
}

}  // namespace
