// The free-space check of a start: more free space than the file's size is needed, a failed
// query does not pass, too little space asks Retry or Cancel, and a missing folder is named.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "platform/base/lasterror.h"
#include "platform/fs/folders.h"
#include "platform/registry/registry.h"
#include "support/app/engine_checks.h"
#include "support/app/engine_fixture.h"

namespace apptest {
namespace {

// The free space that the disk reports while it lives: each query takes the next answer (the
// last one stays); an empty answer is a query that the folder refuses.
class FreeSpace : public platform::FreeSpaceSource {
  public:
    // Installs this object as the platform's free-space source, so each free-space query made
    // while it lives comes to FreeBytes. `answers` must hold at least one entry, because FreeBytes
    // reads front() without checking.
    explicit FreeSpace(std::deque<std::optional<ULONGLONG>> answers)
        : answers_(std::move(answers)) {
        platform::SetFreeSpaceSource(this);
    }
    // Uninstalls the source when the object leaves scope, so each loop pass of a test gets its own
    // answers.
    ~FreeSpace() override { platform::SetFreeSpaceSource(nullptr); }

    // Records the folder, then answers from the queue without popping its last entry. With {0,
    // kSize, kSize + 1}, the first query gets 0, the second kSize, and the third and every later
    // one kSize + 1.
    bool FreeBytes(const std::string& directoryName, ULONGLONG* freeBytes, DWORD* error) override {
        folders_.push_back(directoryName);
        const std::optional<ULONGLONG> answer = answers_.front();
        if (answers_.size() > 1)
            answers_.pop_front();
        // A refused query fills only *error and leaves *freeBytes untouched, as a failing disk
        // query would.
        if (!answer) {
            *error = ERROR_ACCESS_DENIED;
            return false;
        }
        *freeBytes = *answer;
        return true;
    }
    const std::vector<std::string>& folders() const { return folders_; }

  private:
    std::deque<std::optional<ULONGLONG>> answers_;
    // Every directory name passed to FreeBytes, in call order. Its size tells a test how many
    // checks ran.
    std::vector<std::string> folders_;
};

// Each case runs CheckDiskSpace once against a single answer. A 1000-byte file passes only with
// 1001 free bytes, and equal sizes fail. A zero size still needs one free byte. 0x80000000 checks
// the comparison at the top bit of a DWORD. A failed query never passes.
TEST_F(EngineTest, TheCheckNeedsMoreFreeSpaceThanTheSizeAndAnAnswer) {
    struct Case {
        DWORD size;
        std::optional<ULONGLONG> free;
        bool passes;
    };
    const Case cases[] = {
        {1000, 999, false},
        {1000, 1000, false},
        {1000, 1001, true},
        {0, 0, false},
        {0, 1, true},
        {0x80000000u, 0x80000000ull, false},
        {0x80000000u, 0x80000001ull, true},
        {1000, std::nullopt, false},
        // More mebibytes than an int holds (a large network share) log as they are.
        {1000, 3ull << 51, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size << " bytes, " << (c.free ? std::to_string(*c.free) : "no answer"));
        // Clears the log so LogHas sees only this case's lines.
        ForgetLog();
        // A one-entry queue, so any repeated query would get the same answer.
        FreeSpace disk({c.free});
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, "http://127.0.0.1:9/setup.exe");
            // Sets the size the check compares against directly, so no probe of the server is
            // needed.
            dlg.m_nServerFileSize = c.size;
            EXPECT_EQ(c.passes, dlg.CheckDiskSpace() != FALSE);
        }));
        ASSERT_EQ(1u, disk.folders().size());
        EXPECT_EQ(fixtures::Sandbox::Win(sandbox_.Path("download")), disk.folders()[0])
            << "the folder of the target path";
        // The error line appears exactly when the query was refused, and never beside a successful
        // one.
        EXPECT_EQ(!c.free, LogHas("ERROR: ERROR TO CHECK DISK"));
        if (c.free) {
            // The logged figure is the free bytes shifted right by 20, truncated. 999 gives 0 MBs,
            // and 3 << 51 gives 6442450944 MBs, which is more than an int holds.
            EXPECT_TRUE(LogHas("Get disk space = " + std::to_string(*c.free >> 20) + " MBs"));
        }
    }
}

class DiskSpaceStartTest : public ServedEngineTest {};

TEST_F(DiskSpaceStartTest, TooLittleSpaceAsksRetryOrCancel) {
    struct Case {
        const char* why;
        std::deque<std::optional<ULONGLONG>> free;
        std::vector<int> answers;  // to the questions, in order
        bool starts;
    };
    const Case cases[] = {
        {"enough at once", {kSize + 1}, {}, true},
        {"as much as the size, Cancel", {kSize}, {IDCANCEL}, false},
        {"a failed query, Cancel", {std::nullopt}, {IDCANCEL}, false},
        {"too little, Retry, too little, Retry, enough",
         {0, kSize, kSize + 1},
         {IDRETRY, IDRETRY},
         true},
        {"a failed query, Retry, enough", {std::nullopt, kSize + 1}, {IDRETRY}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        // Deletes the saved state before each case, so SavedKeyExists reflects only this case's
        // start.
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        FreeSpace disk(c.free);
        // Answers are queued before the run, and each box the start shows takes the next one in
        // order.
        for (int answer : c.answers)
            responder_.QueueBoxAnswer(answer);
        // Boxes from earlier cases stay in the responder, so counting starts from here.
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, Url());
            dlg.OnStart();
            EXPECT_EQ(c.starts ? CZELVDownloaderDlg::STATUS_DOWNLOADING
                               : CZELVDownloaderDlg::STATUS_START_NEW,
                      dlg.m_nStatus.load());
            EXPECT_EQ(c.starts, dlg.m_hThread != nullptr) << "a worker started";
            // A started worker is paused and waited for, so it has ended before the next case
            // builds its dialog.
            if (c.starts) {
                dlg.OnPause();
                EXPECT_TRUE(WaitSettled(dlg));
            }
        }));
        const auto boxes = responder_.boxes();
        // One low-space box for each queued answer, so a start never asks more questions than the
        // case answers.
        ASSERT_EQ(boxesBefore + c.answers.size(), boxes.size());
        for (size_t i = boxesBefore; i < boxes.size(); ++i) {
            EXPECT_EQ(Res(IDS_DISK_SPACE_LOW), boxes[i].text);
            EXPECT_EQ(Res(IDS_MSGBOX_CAPTION), boxes[i].caption);
            EXPECT_EQ(static_cast<UINT>(MB_RETRYCANCEL), boxes[i].type);
        }
        // Each Retry queries the disk once more, on top of the first query. Two Retries mean three
        // folders recorded.
        size_t retries = 0;
        for (int answer : c.answers)
            retries += answer == IDRETRY;
        EXPECT_EQ(retries + 1, disk.folders().size()) << "Retry checks again";
        // The "not enough" error line is expected once per Retry. A Cancel ends the start without
        // logging it, although a low answer came before.
        EXPECT_EQ(retries, Occurrences(Log(),
                                       "ERROR: Disk space is not enough!! Please select "
                                       "another path or cleanup current space."));
        EXPECT_EQ(c.answers.size(), Occurrences(Log(), "INFO: " + Res(IDS_DISK_SPACE_LOW)));
        EXPECT_EQ(c.starts, SavedKeyExists("Progress")) << "a cancelled start saves nothing";
        EXPECT_TRUE(LogHas("----- OnStart()"));
    }
}

TEST_F(DiskSpaceStartTest, AMissingTargetFolderIsNamedAndNothingStarts) {
    struct Case {
        const char* why;
        std::string folder;  // native, missing
    };
    const Case cases[] = {
        {"the folder is missing", sandbox_.Path("Desktop")},
        {"a folder above it is missing", sandbox_.Path("gone/Desktop")},
    };
    responder_.SetDefaultBoxAnswer(IDCANCEL);  // a question asked all the same ends the start
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        const size_t boxesBefore = responder_.boxes().size();
        // The target lies under a folder that does not exist, so the start must refuse before any
        // disk-space query or question.
        target_ = c.folder + "/setup.exe";
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, Url());
            dlg.OnBnClickedAction();
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_START_NEW, dlg.m_nStatus.load());
            EXPECT_EQ(nullptr, dlg.m_hThread) << "no run started";
            // The status names the folder in its Windows form, as the dialog sees the path.
            EXPECT_EQ(
                FormatText(IDS_TARGET_FOLDER_MISSING, fixtures::Sandbox::Win(c.folder).c_str())
                    .GetString(),
                dlg.Text(IDC_STATIC_STATUS));
            EXPECT_TRUE(dlg.Enabled(IDC_BUTTON_BROWSE));
        }));
        EXPECT_TRUE(
            LogHas("ERROR: " + std::string(FormatText(IDS_TARGET_FOLDER_MISSING,
                                                      fixtures::Sandbox::Win(c.folder).c_str())
                                               .GetString())));
        // No box at all, so the folder check comes before the disk-space check.
        EXPECT_EQ(boxesBefore, responder_.boxes().size()) << "no question of disk space";
        EXPECT_FALSE(LogHas(Res(IDS_DISK_SPACE_LOW)));
        EXPECT_FALSE(SavedKeyExists("Progress")) << "nothing is saved";
        EXPECT_FALSE(fixtures::Sandbox::Exists(target_));
    }
}

}  // namespace
}  // namespace apptest
