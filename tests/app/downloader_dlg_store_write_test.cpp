// What the store holds of a download: the settings that a start writes, proxy and credentials
// included, loaded progress that a later save keeps as it was loaded, and saves that another
// process's hold on the store refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/dl_info.h"
#include "platform/fs/file.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "support/app/engine_checks.h"
#include "support/app/engine_fixture.h"
#include "support/platform/test_seams.h"

namespace apptest {
namespace {

// The key that the settings and progress are read back from; each connection's values sit in a
// subkey named Connect0, Connect1 and so on, numbered from 0.
const char kProgress[] = "SOFTWARE\\Corvantis\\Downloader\\Progress";

class ProgressWriteTest : public ServedEngineTest {};

TEST_F(ProgressWriteTest, AStartSavesTheDownloadWithItsProxyAndCredentials) {
    // At 64 KiB per second the transfer is still under way when OnStart returns, so the status is
    // still downloading while the stored values are read.
    server_.AddFault("/setup.exe", fixtures::Fault::RateLimit(64 * 1024));
    // The fault server also answers requests made to it as a proxy.
    const std::string proxy = "127.0.0.1:" + std::to_string(server_.port());
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, Url(), 4, Md5Of(bytes_));
        dlg.m_strProxy = proxy.c_str();
        dlg.m_strProxyUser = "alice";
        dlg.m_strProxyPassword = "pass:word";
        // The reads below follow this call without any wait, so every value checked must already
        // be in the store when OnStart returns.
        dlg.OnStart();
        ASSERT_EQ(CZELVDownloaderDlg::STATUS_DOWNLOADING, dlg.m_nStatus.load());

        // Each value name with the text it must hold: UseProxy is the host:port as given, FullName
        // is the Windows form of the target path, and UN and XX are the proxy user and password
        // stored as entered, the colon included.
        const std::pair<const char*, std::string> texts[] = {
            {"URL", Url()},  {"UseProxy", proxy}, {"FullName", fixtures::Sandbox::Win(target_)},
            {"UN", "alice"}, {"XX", "pass:word"},
        };
        // The value name is streamed into each failure, so a mismatch says which value differs.
        for (const auto& [name, expected] : texts) {
            std::string stored;
            EXPECT_TRUE(ReadSavedText(kProgress, name, &stored)) << name;
            EXPECT_EQ(expected, stored) << name;
        }
        // SplitNumber is the 4 connections passed to Prepare, ServerFileSize is the served size,
        // and SupportRangesByte is expected as 1.
        const std::pair<const char*, DWORD> numbers[] = {
            {"SplitNumber", 4}, {"ServerFileSize", kSize}, {"SupportRangesByte", 1}};
        for (const auto& [name, expected] : numbers) {
            // Starts at 0, so a failed read also shows up as a wrong value.
            DWORD stored = 0;
            EXPECT_TRUE(ReadSavedNumber(kProgress, name, &stored)) << name;
            EXPECT_EQ(expected, stored) << name;
        }
        // Pausing and waiting for the dialog to settle keeps the transfer from running on once Run
        // has finished.
        dlg.OnPause();
        EXPECT_TRUE(WaitSettled(dlg));
    }));
}

TEST_F(ProgressWriteTest, LoadedProgressIsSavedAgainAsItWasLoaded) {
    // The whole file is already at the target, so the loaded progress describes bytes that exist.
    sandbox_.WriteFile(target_, bytes_);
    // Four equal ranges. If kSize were 4096, the starts would be 0, 1024, 2048 and 3072.
    const DWORD chunk = kSize / 4;
    SavedDownload saved;
    saved.url = Url();
    saved.fullName = fixtures::Sandbox::Win(target_);
    saved.size = kSize;
    // Each pair is (start offset, bytes written). The counts 1000, 0 and 5 differ, so a count that
    // moves to another connection shows. The last range is written whole, including any remainder
    // when kSize is not a multiple of 4.
    saved.connections = {{0, 1000}, {chunk, 0}, {2 * chunk, 5}, {3 * chunk, kSize - 3 * chunk}};
    // Written before the dialog exists, so the two loads below find it.
    WriteSavedDownload(saved);
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, Url(), 4, Md5Of(bytes_));
        ASSERT_TRUE(dlg.LoadRegProgressInfo());
        ASSERT_TRUE(dlg.LoadRegConnectionInfo());
        // Set directly to paused, so the action click resumes from the loaded progress instead of
        // starting anew.
        dlg.m_nStatus = CZELVDownloaderDlg::STATUS_PAUSED;
        // Another program holds the file: the resumed run cannot open it and writes nothing.
        CFile holder;
        // shareExclusive admits no other opener, so the resumed run's open of the target fails.
        ASSERT_TRUE(holder.Open(fixtures::Sandbox::Win(target_).c_str(),
                                CFile::modeReadWrite | CFile::shareExclusive));
        dlg.OnBnClickedAction();
        EXPECT_TRUE(
            platform::testing::PumpUntil([&] { return dlg.m_nLiveWorkers.load() == 0; }, 20000));
        EXPECT_EQ(Res(IDS_OPEN_FILE_FAILED), dlg.Text(IDC_STATIC_STATUS));
        // The run ends paused and saves the progress itself: the user may exit right away.
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
        holder.Close();
    }));
    // Read after Run has ended, so these are the values left in the store. Each must equal the
    // loaded pair, neither reset nor advanced by the failed run.
    for (size_t i = 0; i < saved.connections.size(); ++i) {
        SCOPED_TRACE(i);
        // For i = 2 this is the Progress key's Connect2 subkey.
        const std::string key = std::string(kProgress) + "\\Connect" + std::to_string(i);
        DWORD start = 0, written = 0;
        ASSERT_TRUE(ReadSavedNumber(key, "StartRange", &start));
        ASSERT_TRUE(ReadSavedNumber(key, "WrittenBytes", &written));
        EXPECT_EQ(saved.connections[i].first, start);
        EXPECT_EQ(saved.connections[i].second, written) << "the loaded count is on the disk";
    }
}

TEST_F(ProgressWriteTest, ASaveThatAHeldStoreRefusesIsReportedAtOnceAndALaterSaveSaves) {
    using platform::testing::PumpUntil;
    using platform::testing::RegistryHold;
    server_.AddFault("/setup.exe", fixtures::Fault::RateLimit(64 * 1024));
    // Expected both in the status line and, after "ERROR: ", in the log.
    const std::string notSaved = Res(IDS_PROGRESS_NOT_SAVED);
    // Two rounds. In the first, the store is held before any save, so no keys exist yet. In the
    // second, it is held only after a free save has created them.
    for (const bool heldAtStart : {true, false}) {
        SCOPED_TRACE(heldAtStart ? "held from the start" : "held from the pause");
        ForgetLog();
        std::remove(target_.c_str());
        // Deletes the whole saved tree, so each round begins with no keys, as the held-at-start
        // round needs.
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, Url(), 4, Md5Of(bytes_));
            // An optional lets the hold begin at either point and end with reset().
            std::optional<RegistryHold> hold;
            if (heldAtStart)
                hold.emplace();
            // How long the clicks made while the store is held keep the window from the user:
            // the transfer's own progress between them is not counted.
            std::chrono::steady_clock::duration frozen{};
            // Only the time spent inside OnBnClickedAction is added, so transfer time between
            // clicks does not count toward the limit below.
            const auto click = [&] {
                const auto clicked = std::chrono::steady_clock::now();
                dlg.OnBnClickedAction();
                frozen += std::chrono::steady_clock::now() - clicked;
            };
            // The count of registry waits that ran out before the clicks; the check after the held
            // pause compares with it.
            unsigned waitsBefore = platform::RegistryWaitsRunOut();
            click();  // Download
            // Even when the start's save is refused, the download begins.
            ASSERT_EQ(CZELVDownloaderDlg::STATUS_DOWNLOADING, dlg.m_nStatus.load());
            if (heldAtStart) {
                EXPECT_EQ(notSaved, dlg.Text(IDC_STATIC_STATUS));
            }
            ASSERT_TRUE(PumpUntil([&] { return Written(dlg) > 0; }, 20000));
            if (!heldAtStart) {
                // Saved once already: the held save finds its keys and only their writes fail.
                dlg.OnBnClickedAction();  // Pause
                dlg.OnBnClickedAction();  // Resume
                const DWORD before = Written(dlg);
                ASSERT_TRUE(PumpUntil([&] { return Written(dlg) > before; }, 20000));
                // The hold and a fresh baseline are taken only now, so only the held pause is
                // measured.
                hold.emplace();
                frozen = {};
                waitsBefore = platform::RegistryWaitsRunOut();
            }
            // Both rounds must reach this point with the store held.
            ASSERT_TRUE(hold->held());
            click();  // Pause
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
            EXPECT_EQ(notSaved, dlg.Text(IDC_STATIC_STATUS)) << "shown instead of the paused text";
            // The held pause waits out exactly one registry wait.
            EXPECT_EQ(waitsBefore + 1, platform::RegistryWaitsRunOut())
                << "the store is waited for once while it is held";
            EXPECT_LT(frozen, std::chrono::seconds(10));
            // With the hold gone, the next save must succeed.
            hold.reset();

            dlg.OnBnClickedAction();  // Resume
            const DWORD resumed = Written(dlg);
            ASSERT_TRUE(PumpUntil([&] { return Written(dlg) > resumed; }, 20000));
            dlg.OnBnClickedAction();  // Pause: this save gets through
            // The paused text appears instead of the refusal text only when this save went
            // through.
            EXPECT_EQ(Res(IDS_PAUSED), dlg.Text(IDC_STATIC_STATUS));
            std::string fullName;
            EXPECT_TRUE(ReadSavedText(kProgress, "FullName", &fullName))
                << "the settings are saved too";
            EXPECT_EQ(fixtures::Sandbox::Win(target_), fullName);
            // The four connections set up by Prepare.
            for (int i = 0; i < 4; ++i) {
                const std::string key = std::string(kProgress) + "\\Connect" + std::to_string(i);
                DWORD written = 0;
                EXPECT_TRUE(ReadSavedNumber(key, "WrittenBytes", &written)) << i;
                // dwSyncedBytes is the count the dialog saved, and the store must hold the same
                // number.
                EXPECT_EQ(dlg.m_pDLInfo[i].dwSyncedBytes.load(), written) << i;
            }
        }));
        // Held from the start, both the start and the pause are refused, giving 2 log lines. Held
        // from the pause, only the pause is refused, giving 1.
        EXPECT_EQ(heldAtStart ? 2u : 1u, Occurrences(Log(), "ERROR: " + notSaved))
            << "each refused save says so in the log";
    }
}

}  // namespace
}  // namespace apptest
