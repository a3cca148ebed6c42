// The user's commands: the main button and its double-click filter, the exit button, the close
// handler, Esc and Enter, the browse button and the product list. A running download comes
// from the fault server, slowed down so that it is still running when the command comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/dl_info.h"
#include "platform/afx/file_dialog.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "support/app/engine_fixture.h"
#include "support/fault_server.h"
#include "support/platform/test_seams.h"

namespace apptest {
namespace {

using platform::SaveAsAnswer;
using platform::testing::PumpPosted;
using platform::testing::PumpUntil;

// Loopback URLs on port 9 that the fault server never serves. Tests that only need a product or a
// saved URL use them, so any probe of them finds no file.
const char kUrlA[] = "http://127.0.0.1:9/a/setup_a.exe";
const char kUrlB[] = "http://127.0.0.1:9/b/setup_b.exe";
// This is the absolute key of the first connection's saved progress, for ReadSavedNumber.
// SavedKeyExists takes a path below the downloader's key, such as "Progress\\Connect0".
const char kConnect0[] = "SOFTWARE\\Corvantis\\Downloader\\Progress\\Connect0";
// The browse question is compared with this literal text, while the other questions are compared
// with their resource strings through Res.
const char kPathQuestion[] =
    "This operation will delete currently downloaded files. Do you want to continue?";

// Each test gets a fault server that serves one patterned file slowly. A download started from it
// is still running when the test issues its command.
class CommandsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Seed 5 fixes the file's bytes. The closing test rebuilds the same bytes with the same
        // seed to check what the saved progress claims is on disk.
        server_.AddFile("/setup.exe", fixtures::PatternBytes(kSize, 5));
        // 4 connections at 32 KiB/s each: about a minute for the whole file.
        server_.AddFault("/setup.exe", fixtures::Fault::RateLimit(32768));
    }
    // Returns the whole log as one string, for tests that search for a substring or compare
    // positions of lines.
    std::string Log(const TestDlg& dlg) const { return fixtures::Sandbox::ReadFile(dlg.LogPath()); }
    // Counts lines that equal the given text exactly. A line that only contains it is not counted,
    // so callers pass the full line with its prefix.
    size_t Count(const TestDlg& dlg, const std::string& line) const {
        const auto lines = LogLines(dlg.LogPath());
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // A download that runs, with some bytes written.
    void StartRunning(TestDlg& dlg) {
        // Runs against the fault server, so the run is slow and can be paused, exited or closed
        // while live.
        Prepare(dlg, server_.Url("/setup.exe"));
        dlg.OnBnClickedAction();
        // The state is already 2 when the click returns, so the start itself happens within
        // OnBnClickedAction.
        ASSERT_EQ(CZELVDownloaderDlg::STATUS_DOWNLOADING, dlg.m_nStatus.load());
        // With bytes written, a later pause has non-empty progress to save, and the closing test
        // can find data on the disk.
        ASSERT_TRUE(PumpUntil([&] { return Written(dlg) > 0; }, 20000));
    }
    // Sums each connection's written bytes over m_nSplitNum records. It gives 0 when the records
    // are not allocated, as before a start or after the close handler released them. An 8 MiB
    // total fits a DWORD.
    static DWORD Written(const TestDlg& dlg) {
        DWORD sum = 0;
        if (dlg.m_pDLInfo != nullptr) {
            for (int i = 0; i < dlg.m_nSplitNum; ++i)
                sum += dlg.m_pDLInfo[i].dwWrittenBytes.load();
        }
        return sum;
    }
    // Ends a download that still runs, so that the dialog can end.
    static void StopRunning(TestDlg& dlg) {
        // Only a downloading state needs a pause. WaitSettled then waits for any worker still
        // ending, so the Run body can return and the dialog can end.
        if (dlg.m_nStatus == CZELVDownloaderDlg::STATUS_DOWNLOADING)
            dlg.OnPause();
        EXPECT_TRUE(WaitSettled(dlg));
    }
    // A paused download at the target path: its file and its saved state.
    void Paused(TestDlg& dlg, BOOL ranges) {
        // Sets up a paused download without running one. The target holds "partial", and the saved
        // record names the same URL and the Windows form of the same path, so the file and the
        // saved state agree.
        Prepare(dlg, kUrlB, 4, Md5Of("b"));
        sandbox_.WriteFile(target_, "partial");
        SavedDownload saved;
        saved.url = kUrlB;
        saved.fullName = fixtures::Sandbox::Win(target_);
        WriteSavedDownload(saved);
        // The state and the ranges flag are set directly. The flag decides whether an exit from
        // this state asks before discarding.
        dlg.m_nStatus = CZELVDownloaderDlg::STATUS_PAUSED;
        dlg.m_bRangesByte = ranges;
    }
    // Two products, A and B, B selected; the target path in the sandbox's download folder.
    void TwoProducts(TestDlg& dlg) {
        // The log is opened first so that the lines of later calls can be counted.
        logPath_ = dlg.OpenLog();
        // The URL, MD5 and name lists are filled in the same order, so combo index i matches entry
        // i of the URL and MD5 arrays. OnSelChangeProduct depends on that pairing.
        for (const auto& [name, url, md5] :
             {std::tuple{"A", kUrlA, Md5Of("a")}, std::tuple{"B", kUrlB, Md5Of("b")}}) {
            dlg.m_arrProductURL.Add(url);
            dlg.m_arrProductMD5.Add(md5.c_str());
            dlg.m_cbProduct.AddString(name);
        }
        // Index 1 is B. The products test moves the selection to 0, which is A.
        dlg.m_cbProduct.SetCurSel(1);
        dlg.m_strURL = kUrlB;
        // The path becomes download/setup_b.exe in the sandbox. That is the file the
        // product-change tests write as B's paused file.
        dlg.UpdateDLFullName(fixtures::Sandbox::Win(sandbox_.Path("download/setup_b.exe")).c_str());
    }
    // Closes are posted, so a check right after a command would still see the dialog open. This
    // pumps messages for up to 20 s until the dialog has ended.
    static bool WaitEnded(TestDlg& dlg) {
        return PumpUntil([&] { return dlg.Ended(); }, 20000);
    }
    // Key presses and the close box go through the window, so tests that use them show it first.
    // They wait until the view reports it shown.
    static void Show(TestDlg& dlg) {
        dlg.ShowWindow(SW_SHOW);
        ASSERT_TRUE(
            PumpUntil([&] { return platform::testing::InspectView(dlg.m_hWnd).shown; }, 5000));
    }
    // The order is exit, action, product, browse. A running download leaves only exit and action
    // enabled, which is (true, true, false, false).
    static void ExpectGroupEnabled(const TestDlg& dlg, bool exit, bool action, bool product,
                                   bool browse) {
        EXPECT_EQ(exit, dlg.Enabled(IDC_BUTTON_EXIT));
        EXPECT_EQ(action, dlg.Enabled(IDC_BUTTON_ACTION));
        EXPECT_EQ(product, dlg.Enabled(IDC_COMBO_PRODUCT));
        EXPECT_EQ(browse, dlg.Enabled(IDC_BUTTON_BROWSE));
    }
    // The close handler has run: its line, the lists emptied, the records released.
    static void ExpectClosed(const TestDlg& dlg, const std::string& log) {
        // The close handler writes this marker line, empties both product lists and releases the
        // connection records and the thread handle. The four checks look for each of these.
        EXPECT_NE(std::string::npos, log.find("!!!!!  WM_CLOSE  !!!!!"));
        EXPECT_EQ(0, dlg.m_arrProductURL.GetSize());
        EXPECT_EQ(0, dlg.m_arrProductMD5.GetSize());
        EXPECT_EQ(nullptr, dlg.m_pDLInfo);
        EXPECT_EQ(nullptr, dlg.m_hThread);
    }

    // That is 8388608 bytes. At the rate limit set in SetUp a full run lasts about 64 s, far
    // longer than any 20 s wait the tests use.
    static constexpr size_t kSize = 8 * 1048576;
    fixtures::FaultServer server_;
};

// The dialog reads the tick count held by TestTicks. Each click therefore happens at an exact
// time, and the 500 ms filter can be tested across the counter's wrap.
TEST_F(CommandsTest, TheMainButtonIgnoresAClickWithin500MsOfThePreviousOne) {
    struct Case {
        const char* why;
        DWORD base;
        std::vector<DWORD> after;  // of the base, in unsigned 32-bit arithmetic
        std::vector<bool> acted;
    };
    // In the first case the click at 0 acts. The click at 300 is 300 ms after it and is ignored.
    // The click at 700 is 400 ms after that ignored click and is ignored too. The click at 1300 is
    // 600 ms after 700 and acts. Each case's base is far from the previous case's last tick, so
    // each case's first click acts.
    const Case cases[] = {
        // Each ignored click is the reference for the next one.
        {"0, 300, 700 and 1300 ms", 10000000, {0, 300, 700, 1300}, {true, false, false, true}},
        {"499 ms apart", 20000000, {0, 499}, {true, false}},
        {"500 ms apart", 30000000, {0, 500}, {true, true}},
        {"768 ms apart across the counter's wrap", 0xFFFFFE00u, {0, 0x300}, {true, true}},
        {"496 ms apart across the counter's wrap", 0xFFFFFF00u, {0, 0x1F0}, {true, false}},
    };
    // The tick is held at the value that each iteration sets with Hold.
    TestTicks ticks(0);
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        // The log must be open for Count to see the state display's line.
        dlg.OpenLog();
        // A state with no command: an acted-on click only disables and shows the state again.
        dlg.m_nStatus = 7;
        // All cases share one dialog, so the last tick of one case is the reference for the first
        // click of the next. The gaps between bases keep that click acting. For example,
        // 0xFFFFFF00 minus 0x100 is far above 500.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.why);
            for (size_t i = 0; i < c.after.size(); ++i) {
                SCOPED_TRACE(c.after[i]);
                ticks.Hold(c.base + c.after[i]);
                // The exit button is disabled before each click. Only an acted-on click shows the
                // state again and re-enables it, so its state tells whether the filter let the
                // click through.
                dlg.GetDlgItem(IDC_BUTTON_EXIT)->EnableWindow(FALSE);
                // The display's line is counted before the click, so the check after it sees the
                // click's own line or none.
                const size_t shown = Count(dlg, "INFO: Current status is 7");
                dlg.OnBnClickedAction();
                EXPECT_EQ(c.acted[i], dlg.Enabled(IDC_BUTTON_EXIT))
                    << "an ignored click changes no control";
                EXPECT_EQ(shown + (c.acted[i] ? 1 : 0), Count(dlg, "INFO: Current status is 7"));
            }
        }
    }));
}

TEST_F(CommandsTest, TheMainButtonStartsPausesAndResumesByState) {
    TestTicks ticks;
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        // This asserts the start wrote the Progress key before any pause.
        StartRunning(dlg);
        EXPECT_EQ(Res(IDS_BUTTON_PAUSE), dlg.Text(IDC_BUTTON_ACTION));
        ExpectGroupEnabled(dlg, true, true, false, false);
        EXPECT_TRUE(SavedKeyExists("Progress"));

        // The pause is synchronous. When the click returns the worker count is 0 and the last of
        // the four connections, Connect3, is saved.
        dlg.OnBnClickedAction();
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
        EXPECT_EQ(0, dlg.m_nLiveWorkers.load()) << "the pause waits for the worker";
        EXPECT_EQ(Res(IDS_BUTTON_RESUME), dlg.Text(IDC_BUTTON_ACTION));
        EXPECT_EQ(Res(IDS_PAUSED), dlg.Text(IDC_STATIC_STATUS));
        ExpectGroupEnabled(dlg, true, true, true, true);
        EXPECT_TRUE(SavedKeyExists("Progress\\Connect3")) << "the pause saves the progress";

        // The bytes at the pause are the baseline. The resume must write past them within 20 s.
        const DWORD paused = Written(dlg);
        dlg.OnBnClickedAction();
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_DOWNLOADING, dlg.m_nStatus.load());
        EXPECT_TRUE(PumpUntil([&] { return Written(dlg) > paused; }, 20000)) << "it goes on";
        StopRunning(dlg);
    }));
}

TEST_F(CommandsTest, AResumeWaitsForTheEarlierRunAndNeverStartsASecondOne) {
    // A run that has not ended (a pause whose wait ran out): it goes on as long as the state
    // lets it, which it takes for 2 as a worker does.
    struct EarlierRun {
        TestDlg* dlg;
        std::atomic<bool> release{false};
        std::atomic<bool> sawDownloading{false};
    };
    TestTicks ticks;
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, server_.Url("/setup.exe"));
        // A short wait for the earlier run makes the resume give up quickly while the fake run
        // below is still held.
        dlg.m_dwWorkerWaitMs = 300;
        dlg.m_nStatus = CZELVDownloaderDlg::STATUS_PAUSED;
        EarlierRun earlier;
        earlier.dlg = &dlg;
        // As a resume starts it: it holds its file until it leaves.
        ResetEvent(dlg.m_hRunFileClosed);
        // The live worker count and the unsignalled file-closed event are what the resume sees of
        // a run that has not left.
        dlg.m_nLiveWorkers.fetch_add(1);
        // The fake run loops until released. If it ever sees state 2 it records that and leaves at
        // once. On leaving it signals the event and drops the count, as a real run does.
        CWinThread* thread = AfxBeginThread(
            [](LPVOID param) -> UINT {
                auto* run = static_cast<EarlierRun*>(param);
                while (!run->release) {
                    if (run->dlg->m_nStatus == CZELVDownloaderDlg::STATUS_DOWNLOADING) {
                        run->sawDownloading = true;
                        break;
                    }
                    Sleep(5);
                }
                SetEvent(run->dlg->m_hRunFileClosed);
                run->dlg->m_nLiveWorkers.fetch_sub(1);
                return 0;
            },
            &earlier);
        ASSERT_NE(nullptr, thread);
        // The dialog gets its own handle to the thread. m_hThread stays valid even after the
        // CWinThread object, which deletes itself by default when its thread ends, has closed its
        // handle.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread->m_hThread, GetCurrentProcess(),
                                    &dlg.m_hThread, 0, FALSE, DUPLICATE_SAME_ACCESS));

        // A sentinel size: a probe run by the click would overwrite it.
        dlg.m_nServerFileSize = 1234;
        dlg.OnBnClickedAction();
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
        EXPECT_EQ(Res(IDS_WORKER_STILL_ENDING), dlg.Text(IDC_STATIC_STATUS));
        // The probe would rewrite the size and validator that the earlier run still reads.
        EXPECT_TRUE(server_.Requests().empty()) << "no probe while the earlier run lives";
        // The size is still the sentinel, so the click did not rewrite the size.
        EXPECT_EQ(1234u, dlg.m_nServerFileSize);
        EXPECT_EQ(1, dlg.m_nLiveWorkers.load()) << "no second run";
        EXPECT_EQ(0u, Count(dlg, "INFO: +++++ PerformDownload()"));

        // The held run is released. Once the count reaches 0, the next click may start a fresh
        // run.
        earlier.release = true;
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_nLiveWorkers.load() == 0; }, 10000));
        dlg.OnBnClickedAction();
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_DOWNLOADING, dlg.m_nStatus.load());
        // If the first click had set state 2 even briefly, the fake run would have seen it within
        // its 5 ms poll.
        EXPECT_FALSE(earlier.sawDownloading) << "the state said 2 only once the earlier run ended";
        StopRunning(dlg);
    }));
}

TEST_F(CommandsTest, ARunThatLeavesBeforeItsFirstPassStillLetsItsResumeGoOn) {
    TestTicks ticks;
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, server_.Url("/setup.exe"));
        dlg.m_nStatus = CZELVDownloaderDlg::STATUS_PAUSED;
        // Another writer of the state (an earlier run's drop path, say) pauses the download as
        // soon as the resume has set 2, before the new run's first pass.
        std::atomic<bool> paused{false};
        // This thread spins until the state is 2 and swaps it to paused. The compare-exchange
        // changes the state only if it is exactly 2, so the download is paused once. The 30 s
        // deadline bounds the loop, so join cannot hang.
        std::thread other([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!paused && std::chrono::steady_clock::now() < deadline) {
                // The expected value is reset on every pass, because a failed compare-exchange
                // writes the current value into it.
                int expected = CZELVDownloaderDlg::STATUS_DOWNLOADING;
                paused = dlg.m_nStatus.compare_exchange_strong(expected,
                                                               CZELVDownloaderDlg::STATUS_PAUSED);
                std::this_thread::yield();
            }
        });
        dlg.OnBnClickedAction();  // returns only once the run has set the start event
        other.join();
        ASSERT_TRUE(paused);
        // The new run must notice the paused state and leave, so the workers settle even though
        // its first pass never saw 2.
        EXPECT_TRUE(WaitSettled(dlg));
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
        // One force-pause line shows the run took the pause path exactly once, not zero times and
        // not again on a later pass.
        EXPECT_EQ(1u, Count(dlg, "INFO: ** Force to PAUSE all connections."));
    }));
}

TEST_F(CommandsTest, TheMainButtonInTheFinishedStateStartsTheInstallerAndCloses) {
    TestTicks ticks;
    TestIdentity user;
    const std::string marker = sandbox_.Path("installer-ran");
    std::string log;
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, kUrlB);  // no MD5 value: the file passes
        // The installer written at the target creates the marker when it runs, so the test can see
        // that the launch happened.
        WriteInstaller(target_, marker);
        dlg.m_nStatus = CZELVDownloaderDlg::STATUS_FINISHED;
        dlg.OnBnClickedAction();
        // The click posts the close instead of ending the dialog within itself.
        EXPECT_FALSE(dlg.Ended()) << "the close is posted";
        ASSERT_TRUE(WaitEnded(dlg));
        log = Log(dlg);
        ExpectClosed(dlg, log);
    }));
    EXPECT_TRUE(AppearsSoon(marker)) << "the installer ran";
    // The display is searched for after the launch's line. A missing display gives npos, which
    // fails the following comparison as well.
    const size_t launch = log.find("+++++ OnLaunch()");
    const size_t display = log.find("+++++ SyncUIStatus()", launch);
    ASSERT_NE(std::string::npos, launch);
    EXPECT_LT(display, log.find("!!!!!  WM_CLOSE  !!!!!")) << "the state display runs first";
}

// The file that passed its check was deleted since: the start fails, which the user is told
// (with the path); the dialog stays, and the state display checks the file again.
TEST_F(CommandsTest, AStartThatFailsInTheFinishedStateIsReportedAndTheDialogStays) {
    TestTicks ticks;
    TestIdentity user;
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        // With an MD5 value set and no file written, the launch cannot start anything.
        Prepare(dlg, kUrlB, 4, Md5Of("b"));
        dlg.m_nStatus = CZELVDownloaderDlg::STATUS_FINISHED;
        dlg.OnBnClickedAction();
        // Posted messages are drained, so a close posted by the failed launch would have ended the
        // dialog before the check.
        EXPECT_TRUE(PumpPosted());
        EXPECT_FALSE(dlg.Ended()) << "no close";
        // The state display checks the missing file and falls back to a new start.
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_START_NEW, dlg.m_nStatus.load()) << "no file there";
        EXPECT_EQ(Res(IDS_BUTTON_START), dlg.Text(IDC_BUTTON_ACTION));
        ExpectGroupEnabled(dlg, true, true, true, true);
    }));
    // Exactly one box is shown, with the failure text formatted with the target's Windows path and
    // the error caption.
    const auto boxes = responder_.boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(FormatText(IDS_LAUNCH_FAILED, fixtures::Sandbox::Win(target_).c_str()).GetString(),
              boxes[0].text);
    EXPECT_EQ(Res(IDS_ERROR_CAPTION), boxes[0].caption);
}

TEST_F(CommandsTest, ExitWithNothingToKeepClosesAtOnce) {
    // Neither state has a download to keep, so the exit asks nothing.
    for (int status : {CZELVDownloaderDlg::STATUS_START_NEW, CZELVDownloaderDlg::STATUS_FINISHED}) {
        SCOPED_TRACE(status);
        ForgetLog();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, kUrlB);
            sandbox_.WriteFile(target_, "installer");
            dlg.m_nStatus = status;
            dlg.OnExit();
            // All four controls are disabled as soon as OnExit returns, before the posted close
            // runs.
            ExpectGroupEnabled(dlg, false, false, false, false);
            ASSERT_TRUE(WaitEnded(dlg));
            ExpectClosed(dlg, Log(dlg));
        }));
        // No box was shown, and the existing target file is left as it was.
        EXPECT_TRUE(responder_.boxes().empty());
        EXPECT_EQ("installer", TargetBytes());
    }
}

TEST_F(CommandsTest, ExitFromAPausedDownloadKeepsOrDiscardsItAsAnswered) {
    struct Case {
        const char* why;
        BOOL ranges;
        int answer;  // 0: no question
        bool closes;
        bool kept;
    };
    // Answer 0 queues nothing and expects no box. Any answer other than No or Cancel, such as
    // IDOK, counts as Yes.
    const Case cases[] = {
        {"no byte ranges: discarded without a question", FALSE, 0, true, false},
        {"Yes keeps it", TRUE, IDYES, true, true},
        {"No discards it", TRUE, IDNO, true, false},
        {"Cancel stays", TRUE, IDCANCEL, false, true},
        {"another answer is Yes", TRUE, IDOK, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        const size_t boxesBefore = responder_.boxes().size();
        // A box answer is queued only when a question is expected.
        if (c.answer != 0)
            responder_.QueueBoxAnswer(c.answer);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Paused(dlg, c.ranges);
            dlg.OnExit();
            if (c.closes) {
                ASSERT_TRUE(WaitEnded(dlg));
                ExpectClosed(dlg, Log(dlg));
            } else {
                EXPECT_TRUE(PumpPosted());
                EXPECT_FALSE(dlg.Ended());
                EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
                ExpectGroupEnabled(dlg, true, true, true, true);
            }
        }));
        const auto boxes = responder_.boxes();
        // The box count grows by one only when a question was expected.
        ASSERT_EQ(boxesBefore + (c.answer != 0 ? 1 : 0), boxes.size());
        if (c.answer != 0) {
            EXPECT_EQ(Res(IDS_ASK_KEEP_DOWNLOAD), boxes.back().text);
            EXPECT_EQ(Res(IDS_MSGBOX_CAPTION), boxes.back().caption);
            EXPECT_EQ(static_cast<UINT>(MB_YESNOCANCEL), boxes.back().type);
        }
        // Keeping means both the target file and the saved Progress key survive. Discarding
        // removes both.
        EXPECT_EQ(c.kept, fixtures::Sandbox::Exists(target_));
        EXPECT_EQ(c.kept, SavedKeyExists("Progress"));
    }
}

TEST_F(CommandsTest, ExitWhileDownloadingPausesFirstAndCancelResumes) {
    TestTicks ticks;
    int statusAtQuestion = -1;
    int workersAtQuestion = -1;
    responder_.QueueBoxAnswer(IDCANCEL);
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        StartRunning(dlg);
        // The hook runs as the question appears. It records the state and the worker count at that
        // moment, which shows the exit paused and waited before asking.
        responder_.beforeBoxAnswer = [&](const platform::MessageBoxCall&) {
            statusAtQuestion = dlg.m_nStatus;
            workersAtQuestion = dlg.m_nLiveWorkers.load();
        };
        dlg.OnExit();
        // The hook is cleared so that later boxes do not call it.
        responder_.beforeBoxAnswer = nullptr;
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_DOWNLOADING, dlg.m_nStatus.load()) << "resumed";
        // After Cancel the product and browse controls are locked again, as for a running
        // download.
        ExpectGroupEnabled(dlg, true, true, false, false);
        EXPECT_TRUE(PumpPosted());
        EXPECT_FALSE(dlg.Ended());
        // The bytes at the Cancel are the baseline; progress past them shows the worker really
        // resumed.
        const DWORD resumed = Written(dlg);
        EXPECT_TRUE(PumpUntil([&] { return Written(dlg) > resumed; }, 20000));
        StopRunning(dlg);
    }));
    EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, statusAtQuestion);
    EXPECT_EQ(0, workersAtQuestion) << "the worker has ended before the question";
    ASSERT_EQ(1u, responder_.boxes().size());
    EXPECT_EQ(Res(IDS_ASK_KEEP_DOWNLOAD), responder_.boxes()[0].text);
}

// Cancel goes by the state after the question: a click that waited in the queue (an automatic
// resume after a drop) is dispatched by the question's own loop and may have set the download
// going again meanwhile. The product and the path must then stay locked, and the download is
// not resumed a second time.
TEST_F(CommandsTest, CancelInTheExitQuestionGoesByTheStateAfterTheQuestion) {
    TestTicks ticks;
    // Both the running and the paused start must end in the same state after Cancel.
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "exit while downloading" : "exit while paused");
        ForgetLog();
        responder_.QueueBoxAnswer(IDCANCEL);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            StartRunning(dlg);
            if (!running)
                dlg.OnBnClickedAction();  // the pause
            // The posted click waits in the queue until the question's modal loop dispatches it.
            dlg.PostMessage(WM_COMMAND, IDC_BUTTON_ACTION, 0);
            // The hook pumps messages until the queued click has set the download going, so Cancel
            // sees a running download.
            responder_.beforeBoxAnswer = [&](const platform::MessageBoxCall&) {
                EXPECT_TRUE(PumpUntil(
                    [&] { return dlg.m_nStatus == CZELVDownloaderDlg::STATUS_DOWNLOADING; }, 20000))
                    << "the queued click resumes the download during the question";
            };
            dlg.OnExit();
            responder_.beforeBoxAnswer = nullptr;
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_DOWNLOADING, dlg.m_nStatus.load());
            // Exactly one worker runs, so Cancel did not start a second run on top of the click's.
            EXPECT_EQ(1, dlg.m_nLiveWorkers.load());
            ExpectGroupEnabled(dlg, true, true, false, false);
            // A resume by Cancel would make the count three.
            EXPECT_EQ(2u, Count(dlg, "INFO: +++++ OnResume()")) << "the start's and the click's";
            StopRunning(dlg);
        }));
    }
}

TEST_F(CommandsTest, ExitWhileDownloadingAnsweredYesKeepsTheSavedProgress) {
    TestTicks ticks;
    responder_.QueueBoxAnswer(IDYES);
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        StartRunning(dlg);
        dlg.OnExit();
        ASSERT_TRUE(WaitEnded(dlg));
        ExpectClosed(dlg, Log(dlg));
    }));
    // Connect3 exists, so the exit's pause saved all four connections before the dialog ended.
    EXPECT_TRUE(SavedKeyExists("Progress\\Connect3")) << "the pause saved the progress";
    EXPECT_TRUE(fixtures::Sandbox::Exists(target_));
}

// A close from the window manager while a download runs stops and waits for the worker and
// keeps what it has put on the disk, as a pause does: the next run resumes there. A download
// without byte ranges cannot be resumed, so nothing of it is saved.
TEST_F(CommandsTest, ClosingWhileDownloadingWaitsForTheWorkerAndKeepsWhatIsOnTheDisk) {
    TestTicks ticks;
    // The same bytes the server sent, used to check that each saved range matches the disk.
    const std::string served = fixtures::PatternBytes(kSize, 5);
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "byte ranges" : "no byte ranges");
        ForgetLog();
        // The fault is added only for the second pass. The first pass runs with byte ranges.
        if (!ranges)
            server_.AddFault("/setup.exe", fixtures::Fault::NoAcceptRanges());
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            StartRunning(dlg);
            Show(dlg);
            // The close comes from the window's close box, not from a posted message.
            ASSERT_TRUE(platform::testing::PressCloseBox(dlg.m_hWnd));
            ASSERT_TRUE(WaitEnded(dlg));
            // The worker sleeps a second at its end: a close that did not wait would end first.
            EXPECT_EQ(0, dlg.m_nLiveWorkers.load());
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
            ExpectClosed(dlg, Log(dlg));
        }));
        // The Progress key the start wrote survives in both passes. Only the per-connection keys
        // depend on byte ranges.
        EXPECT_TRUE(SavedKeyExists("Progress")) << "what the start wrote stays";
        EXPECT_EQ(ranges, SavedKeyExists("Progress\\Connect0"));
        EXPECT_TRUE(responder_.boxes().empty());
        // Without byte ranges nothing of the progress is saved, so there are no ranges to compare.
        if (!ranges)
            continue;
        const std::string onDisk = TargetBytes();
        DWORD saved = 0;
        // For each connection, suppose it was saved with StartRange 2097152 and WrittenBytes 4096.
        // The file must then hold at least 2101248 bytes, and those 4096 bytes must match the
        // served ones.
        for (int i = 0; i < 4; ++i) {
            const std::string key =
                "SOFTWARE\\Corvantis\\Downloader\\Progress\\Connect" + std::to_string(i);
            DWORD start = 0, written = 0;
            ASSERT_TRUE(ReadSavedNumber(key, "StartRange", &start));
            ASSERT_TRUE(ReadSavedNumber(key, "WrittenBytes", &written));
            ASSERT_LE(start + written, onDisk.size());
            EXPECT_TRUE(onDisk.compare(start, written, served, start, written) == 0)
                << "connection " << i << " counts bytes that are not on the disk";
            saved += written;
        }
        // Some bytes must be saved, or the comparisons above would pass trivially.
        EXPECT_GT(saved, 0u);
        // A fresh dialog loads the saved progress and connection records, and their written bytes
        // sum to the saved total.
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, server_.Url("/setup.exe"));
            ASSERT_TRUE(dlg.LoadRegProgressInfo());
            ASSERT_TRUE(dlg.LoadRegConnectionInfo());
            EXPECT_EQ(saved, Written(dlg)) << "the next run resumes there";
        }));
    }
}

// A click or a tick that waits in the queue behind the close would come after the close handler
// has released the records, the log and the start event: it must not start a download then.
TEST_F(CommandsTest, NothingQueuedBehindTheCloseReachesTheDialog) {
    struct Case {
        const char* why;
        std::function<void(TestDlg&)> queue;
    };
    // Each case is a message that could start a download if it reached the dialog after the close.
    const Case cases[] = {
        {"a click of the main button (an automatic resume)",
         [](TestDlg& dlg) { dlg.PostMessage(WM_COMMAND, IDC_BUTTON_ACTION, 0); }},
        {"a tick of the stall watchdog at its limit",
         [](TestDlg& dlg) {
             // With the stall count at its limit, the posted tick would act at once if the dialog
             // handled it.
             dlg.m_nStallTicks = CZELVDownloaderDlg::STALL_TICK_LIMIT;
             dlg.PostMessage(WM_TIMER, CZELVDownloaderDlg::IDT_PROGRESS, 0);
         }},
    };
    TestTicks ticks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        DWORD saved = 0;
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            StartRunning(dlg);
            dlg.OnBnClickedAction();  // the pause saves the progress
            ASSERT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
            ASSERT_TRUE(ReadSavedNumber(kConnect0, "WrittenBytes", &saved));
            // The timer is running, so the close handler has a timer to stop.
            dlg.SetTimer(CZELVDownloaderDlg::IDT_PROGRESS, CZELVDownloaderDlg::PROGRESS_TIMER_MS,
                         nullptr);
            // The close is posted before the queued message, so the close handler runs first and
            // the message comes behind it.
            dlg.PostMessage(WM_CLOSE, 0, 0);
            c.queue(dlg);
            ASSERT_TRUE(WaitEnded(dlg));
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
            EXPECT_EQ(0, dlg.m_nLiveWorkers.load()) << "no run was started";
            EXPECT_EQ(nullptr, dlg.m_hThread);
            // KillTimer fails when no such timer remains.
            EXPECT_FALSE(dlg.KillTimer(CZELVDownloaderDlg::IDT_PROGRESS))
                << "the close handler stopped the progress timer";
            // The state is paused, so this call only waits for a settled state.
            StopRunning(dlg);
        }));
        DWORD after = 0;
        // The saved written bytes are unchanged, so no run started after the close to overwrite
        // them.
        EXPECT_TRUE(ReadSavedNumber(kConnect0, "WrittenBytes", &after)) << "the saved keys stay";
        EXPECT_EQ(saved, after);
    }
}

TEST_F(CommandsTest, ACloseWhoseWorkerOutlivesTheWaitReleasesNothingItUses) {
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, kUrlB, 2);
        // The records are allocated by hand for two connections, without a run.
        dlg.m_pDLInfo = new DLInfo[2]();
        // A run that has not ended when the wait gave up.
        dlg.m_nLiveWorkers.fetch_add(1);
        // The pretend live worker makes the close handler's wait end with a worker still counted.
        dlg.PostMessage(WM_CLOSE, 0, 0);
        ASSERT_TRUE(WaitEnded(dlg));
        EXPECT_NE(nullptr, dlg.m_pDLInfo) << "the records stay";
        EXPECT_NE(nullptr, dlg.m_hEvent) << "the start event stays";
        // A write after the end still reaches the file.
        dlg.m_logFile.WriteLog("a line of the late worker", FALSE, LOG_INFO);
        EXPECT_NE(std::string::npos, Log(dlg).find("a line of the late worker"))
            << "the log stays open";
        EXPECT_EQ(0, dlg.m_arrProductURL.GetSize());
        // The pretend count is undone before Run returns.
        dlg.m_nLiveWorkers.fetch_sub(1);
    }));
}

TEST_F(CommandsTest, EscAndEnterNeverEndTheDialogWhileAWorkerRuns) {
    TestTicks ticks;
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        StartRunning(dlg);
        Show(dlg);
        // Esc is handled while state 2 holds, and the dialog stays.
        ASSERT_TRUE(platform::testing::PressKey(dlg.m_hWnd, VK_ESCAPE));
        // The OK and Cancel commands are posted as well, and neither may end the dialog.
        dlg.PostMessage(WM_COMMAND, IDOK, 0);  // the class library's own OK command
        dlg.PostMessage(WM_COMMAND, IDCANCEL, 0);
        EXPECT_TRUE(PumpPosted());
        EXPECT_FALSE(dlg.Ended());
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_DOWNLOADING, dlg.m_nStatus.load());

        // Enter is a click of the default button, the main one: it pauses.
        ASSERT_TRUE(platform::testing::PressKey(dlg.m_hWnd, VK_RETURN));
        // The pause from Enter happens through the default button's click, so the state is polled
        // until it reads paused.
        EXPECT_TRUE(
            PumpUntil([&] { return dlg.m_nStatus == CZELVDownloaderDlg::STATUS_PAUSED; }, 20000));
        EXPECT_TRUE(WaitSettled(dlg));
        EXPECT_FALSE(dlg.Ended());

        // A run that is still ending (its worker alive, the state no longer 2).
        dlg.m_nLiveWorkers.fetch_add(1);
        // The state is paused, but a worker is still counted, and Esc must not end the dialog.
        ASSERT_TRUE(platform::testing::PressKey(dlg.m_hWnd, VK_ESCAPE));
        EXPECT_TRUE(PumpPosted());
        dlg.m_nLiveWorkers.fetch_sub(1);
        EXPECT_FALSE(dlg.Ended());
    }));
}

TEST_F(CommandsTest, WithoutAWorkerEscAndOkLeaveThroughTheCloseHandler) {
    struct Case {
        const char* why;
        std::function<void(TestDlg&)> act;
    };
    // Each case sends one of the three ways out that the dialog routes through its close handler.
    const Case cases[] = {
        {"Esc", [](TestDlg& dlg) { platform::testing::PressKey(dlg.m_hWnd, VK_ESCAPE); }},
        {"the OK command", [](TestDlg& dlg) { dlg.PostMessage(WM_COMMAND, IDOK, 0); }},
        {"the Cancel command", [](TestDlg& dlg) { dlg.PostMessage(WM_COMMAND, IDCANCEL, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Paused(dlg, TRUE);
            Show(dlg);
            c.act(dlg);
            ASSERT_TRUE(WaitEnded(dlg));
            ExpectClosed(dlg, Log(dlg));
        }));
        // Unlike OnExit, these leave without asking, and a paused download with byte ranges is
        // kept.
        EXPECT_TRUE(fixtures::Sandbox::Exists(target_)) << "a paused download stays";
        EXPECT_TRUE(responder_.boxes().empty());
    }
}

// In the paused, new and finished states Enter is a click of the main button (the default
// one), and Esc leaves through the close handler, keeping what there is to keep.
TEST_F(CommandsTest, EnterClicksTheMainButtonAndEscLeavesWhenNoWorkerRuns) {
    struct Case {
        const char* why;
        int status;
        UINT key;
        const char* command;  // the line of the command that the click runs; null for Esc
    };
    // The command field holds the log line that the click of the main button writes in that state.
    // For Esc it is null.
    const Case cases[] = {
        {"paused, Enter", CZELVDownloaderDlg::STATUS_PAUSED, VK_RETURN, "INFO: +++++ OnResume()"},
        {"new, Enter", CZELVDownloaderDlg::STATUS_START_NEW, VK_RETURN, "INFO: +++++ OnStart()"},
        {"finished, Enter", CZELVDownloaderDlg::STATUS_FINISHED, VK_RETURN,
         "INFO: +++++ OnLaunch()"},
        {"paused, Esc", CZELVDownloaderDlg::STATUS_PAUSED, VK_ESCAPE, nullptr},
        {"new, Esc", CZELVDownloaderDlg::STATUS_START_NEW, VK_ESCAPE, nullptr},
        {"finished, Esc", CZELVDownloaderDlg::STATUS_FINISHED, VK_ESCAPE, nullptr},
    };
    TestTicks ticks;
    TestIdentity user;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        // Each case gets its own marker, named by its index in the array, so one case's installer
        // cannot satisfy another.
        const std::string marker = sandbox_.Path("ran-" + std::to_string(&c - cases));
        // The dialog ends on Esc, or on Enter in the finished state, where the launch posts the
        // close. Enter in the paused or new state fails at the probe and stays.
        const bool ends = c.command == nullptr || c.status == CZELVDownloaderDlg::STATUS_FINISHED;
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Paused(dlg, TRUE);  // its server never answers: a resume or start fails at its probe
            WriteInstaller(target_, marker);
            dlg.m_nStatus = c.status;
            Show(dlg);
            ASSERT_TRUE(platform::testing::PressKey(dlg.m_hWnd, c.key));
            if (c.command != nullptr) {
                // The command's line must appear exactly once, so Enter made one click.
                EXPECT_TRUE(PumpUntil([&] { return Count(dlg, c.command) == 1; }, 20000));
            }
            if (ends) {
                ASSERT_TRUE(WaitEnded(dlg));
                ExpectClosed(dlg, Log(dlg));
            } else {
                EXPECT_TRUE(PumpPosted());
                EXPECT_FALSE(dlg.Ended());
            }
        }));
        // Every case leaves the target file in place.
        EXPECT_TRUE(fixtures::Sandbox::Exists(target_));
        // Only Enter in the finished state runs the installer. In every other case the marker must
        // not appear.
        if (c.command != nullptr && c.status == CZELVDownloaderDlg::STATUS_FINISHED) {
            EXPECT_TRUE(AppearsSoon(marker)) << "the installer ran";
        } else {
            EXPECT_FALSE(fixtures::Sandbox::Exists(marker));
        }
        // Esc shows no box in any state.
        if (c.command == nullptr) {
            EXPECT_EQ(boxesBefore, responder_.boxes().size()) << "Esc asks nothing";
        }
    }
}

TEST_F(CommandsTest, BrowseCancelledChangesNothing) {
    // The save-as dialog answers Cancel with no path.
    responder_.QueueSaveAs(SaveAsAnswer{IDCANCEL, ""});
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Paused(dlg, TRUE);
        const CString before = dlg.m_strDLFullName;
        dlg.OnBrowse();
        EXPECT_EQ(before, dlg.m_strDLFullName);
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
    }));
    EXPECT_TRUE(responder_.boxes().empty());
    EXPECT_EQ("partial", TargetBytes());
    const auto calls = responder_.saveAsCalls();
    ASSERT_EQ(1u, calls.size());
    // The dialog is a save dialog, its proposed name is the URL's last segment, and only .exe
    // files are listed.
    EXPECT_FALSE(calls[0].openFile);
    EXPECT_EQ("*.*", calls[0].defaultExtension);
    EXPECT_EQ("setup_b.exe", calls[0].fileName) << "the URL's file name";
    EXPECT_EQ("*.exe|*.exe||", calls[0].filter);
    // Only these two flag bits are checked; the dialog may set others.
    const DWORD asked = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    EXPECT_EQ(asked, calls[0].flags & asked);
}

TEST_F(CommandsTest, BrowseAsksBeforeAnotherPathDiscardsAPausedDownload) {
    struct Case {
        const char* why;
        int status;
        const char* fileName;  // in the download folder
        int answer;            // 0: no question
        int statusAfter;
        bool changed;
        bool kept;
    };
    // "SETUP.exe" differs from the target only in case, yet it counts as another path and draws
    // the question.
    const Case cases[] = {
        {"paused, the same path", CZELVDownloaderDlg::STATUS_PAUSED, "setup.exe", 0,
         CZELVDownloaderDlg::STATUS_PAUSED, false, true},
        {"paused, another case, No", CZELVDownloaderDlg::STATUS_PAUSED, "SETUP.exe", IDNO,
         CZELVDownloaderDlg::STATUS_PAUSED, false, true},
        {"paused, another path, Yes", CZELVDownloaderDlg::STATUS_PAUSED, "other.exe", IDYES,
         CZELVDownloaderDlg::STATUS_START_NEW, true, false},
        {"new, another path", CZELVDownloaderDlg::STATUS_START_NEW, "other.exe", 0,
         CZELVDownloaderDlg::STATUS_START_NEW, true, true},
        // The file at the new path has not been verified: back to a new start.
        {"finished, another path", CZELVDownloaderDlg::STATUS_FINISHED, "other.exe", 0,
         CZELVDownloaderDlg::STATUS_START_NEW, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        const std::string chosen =
            fixtures::Sandbox::Win(sandbox_.Path(std::string("download/") + c.fileName));
        responder_.QueueSaveAs(SaveAsAnswer{IDOK, chosen});
        if (c.answer != 0)
            responder_.QueueBoxAnswer(c.answer);
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Paused(dlg, TRUE);
            dlg.m_nStatus = c.status;
            const CString before = dlg.m_strDLFullName;
            const size_t set = Count(dlg, "INFO: +++++ UpdateDLFullName()");
            dlg.OnBrowse();
            EXPECT_EQ(c.statusAfter, dlg.m_nStatus.load());
            EXPECT_EQ(c.changed ? chosen : std::string(before), dlg.m_strDLFullName.GetString());
            // The path is set again even when it is the same. After No it is not set at all, so
            // the count grows by one in every case but No.
            EXPECT_EQ(set + (c.answer == IDNO ? 0 : 1),
                      Count(dlg, "INFO: +++++ UpdateDLFullName()"))
                << "the path is set again also when it is the same";
            // When the state leaves paused or finished for a new start, the main button's text
            // returns to Start.
            if (c.status != CZELVDownloaderDlg::STATUS_START_NEW &&
                c.statusAfter == CZELVDownloaderDlg::STATUS_START_NEW) {
                EXPECT_EQ(Res(IDS_BUTTON_START), dlg.Text(IDC_BUTTON_ACTION));
            }
        }));
        const auto boxes = responder_.boxes();
        ASSERT_EQ(boxesBefore + (c.answer != 0 ? 1 : 0), boxes.size());
        if (c.answer != 0) {
            // The question has Yes and No only; there is no Cancel.
            EXPECT_EQ(kPathQuestion, boxes.back().text);
            EXPECT_EQ("Tessarine", boxes.back().caption);
            EXPECT_EQ(static_cast<UINT>(MB_YESNO), boxes.back().type);
        }
        EXPECT_EQ(c.kept, fixtures::Sandbox::Exists(target_));
        EXPECT_EQ(c.kept, SavedKeyExists("Progress"));
        // The target is removed, so the next case's existence check starts from Paused's own file.
        std::remove(target_.c_str());
    }
}

TEST_F(CommandsTest, AProductChangeAsksInAPausedDownloadAndLeavesTheFinishedState) {
    // The download folder in Windows form with its trailing backslash, to build the expected full
    // paths.
    const std::string folder = fixtures::Sandbox::Win(sandbox_.Path("download")) + "\\";
    const std::string fileB = sandbox_.Path("download/setup_b.exe");
    struct Case {
        const char* why;
        int status;
        const char* url;  // of the paused download
        int answer;       // 0: no question
        int selection;    // after the change
        const char* urlAfter;
        std::string pathAfter;
        int statusAfter;
    };
    // With No, the list goes back to the entry whose URL is the download's, index 1. A URL found
    // in no entry leaves the user's selection, 0.
    const Case cases[] = {
        {"paused, No", CZELVDownloaderDlg::STATUS_PAUSED, kUrlB, IDNO, 1, kUrlB,
         folder + "setup_b.exe", CZELVDownloaderDlg::STATUS_PAUSED},
        {"paused, No, a URL of no product", CZELVDownloaderDlg::STATUS_PAUSED,
         "http://127.0.0.1:9/gone/setup_b.exe", IDNO, 0, "http://127.0.0.1:9/gone/setup_b.exe",
         folder + "setup_b.exe", CZELVDownloaderDlg::STATUS_PAUSED},
        {"paused, Yes", CZELVDownloaderDlg::STATUS_PAUSED, kUrlB, IDYES, 0, kUrlA,
         folder + "setup_a.exe", CZELVDownloaderDlg::STATUS_START_NEW},
        // The check of the new product's file (none there) leaves the new start.
        {"finished", CZELVDownloaderDlg::STATUS_FINISHED, kUrlB, 0, 0, kUrlA,
         folder + "setup_a.exe", CZELVDownloaderDlg::STATUS_START_NEW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        // B's file is written anew each pass, because Yes in an earlier case deletes it.
        sandbox_.WriteFile(fileB, "partial");
        if (c.answer != 0)
            responder_.QueueBoxAnswer(c.answer);
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            TwoProducts(dlg);
            dlg.m_strURL = c.url;
            dlg.m_nStatus = c.status;
            const size_t displays = Count(dlg, "INFO: +++++ SyncUIStatus()");
            // The selection is moved by the test before the handler runs, as a user's pick would
            // be.
            dlg.m_cbProduct.SetCurSel(0);  // the user's choice
            dlg.OnSelChangeProduct();
            EXPECT_EQ(c.selection, dlg.m_cbProduct.GetCurSel());
            EXPECT_EQ(c.urlAfter, std::string(dlg.m_strURL));
            EXPECT_EQ(c.pathAfter, dlg.m_strDLFullName.GetString());
            EXPECT_EQ(c.statusAfter, dlg.m_nStatus.load());
            // After No the display count is unchanged. Otherwise there is one display more, and
            // Yes brings one further display, which the subtraction removes. For example, starting
            // from 3, Yes gives 5, and 5 - 1 equals 3 + 1.
            EXPECT_EQ(c.answer == IDNO ? displays : displays + 1,
                      Count(dlg, "INFO: +++++ SyncUIStatus()") - (c.answer == IDYES ? 1 : 0))
                << "a state display after the change, none after No";
        }));
        const auto boxes = responder_.boxes();
        ASSERT_EQ(boxesBefore + (c.answer != 0 ? 1 : 0), boxes.size());
        if (c.answer != 0) {
            EXPECT_EQ(Res(IDS_ASK_CHANGE_PRODUCT), boxes.back().text);
            EXPECT_EQ(Res(IDS_MSGBOX_CAPTION), boxes.back().caption);
            EXPECT_EQ(static_cast<UINT>(MB_YESNO), boxes.back().type);
        }
        // Only Yes deletes B's partial file. No keeps it, and the finished state has only the new
        // product's path to check.
        EXPECT_EQ(c.answer != IDYES, fixtures::Sandbox::Exists(fileB))
            << "only Yes discards the paused download";
    }
}

// A selection without its entry in the list of URLs changes nothing, whatever the answer: the
// paused download is tested against it before anything is discarded.
TEST_F(CommandsTest, AProductChangeToASelectionWithoutAnEntryDiscardsNothing) {
    const std::string fileB = sandbox_.Path("download/setup_b.exe");
    struct Case {
        const char* why;
        int status;
        // Index -1 clears the selection. Index 2 is the extra name that has no matching URL or MD5
        // entry.
        int selection;  // CB_SETCURSEL; the list has a third name without a URL
        int answer;     // 0: no question
    };
    // Both paused cases answer Yes, so if anything were discarded, Yes would have done it.
    const Case cases[] = {
        {"paused, Yes, no selection", CZELVDownloaderDlg::STATUS_PAUSED, -1, IDYES},
        {"paused, Yes, a name without a URL", CZELVDownloaderDlg::STATUS_PAUSED, 2, IDYES},
        {"finished, a name without a URL", CZELVDownloaderDlg::STATUS_FINISHED, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        sandbox_.WriteFile(fileB, "partial");
        SavedDownload saved;
        saved.url = kUrlB;
        saved.fullName = fixtures::Sandbox::Win(fileB);
        // The saved record names B's URL and file, so the Progress key exists and its survival can
        // be checked.
        WriteSavedDownload(saved);
        if (c.answer != 0)
            responder_.QueueBoxAnswer(c.answer);
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            TwoProducts(dlg);
            // This name is added only to the combo, so index 2 has no URL.
            dlg.m_cbProduct.AddString("C, without a URL");
            dlg.m_nStatus = c.status;
            const std::string path = dlg.m_strDLFullName.GetString();
            const size_t displays = Count(dlg, "INFO: +++++ SyncUIStatus()");
            // CB_SETCURSEL is sent directly, since -1 is a value the user cannot pick.
            dlg.m_cbProduct.SendMessage(CB_SETCURSEL, static_cast<WPARAM>(c.selection), 0);
            dlg.OnSelChangeProduct();
            EXPECT_EQ(c.status, dlg.m_nStatus.load());
            EXPECT_EQ(kUrlB, std::string(dlg.m_strURL));
            EXPECT_EQ(path, dlg.m_strDLFullName.GetString());
            // The list shows index 1 again, the download's product, whatever the case set.
            EXPECT_EQ(1, dlg.m_cbProduct.GetCurSel()) << "the list shows the download's product";
            EXPECT_EQ(displays, Count(dlg, "INFO: +++++ SyncUIStatus()"));
            // The state was never reset to a new start, and no display ran.
            EXPECT_EQ(0u, Count(dlg, "INFO: +++++ BackToStartNewEnv()"));
        }));
        // The paused cases still ask the question, yet nothing is discarded after their Yes.
        EXPECT_EQ(boxesBefore + (c.answer != 0 ? 1 : 0), responder_.boxes().size());
        EXPECT_EQ("partial", fixtures::Sandbox::ReadFile(fileB)) << "the paused file stays";
        EXPECT_TRUE(SavedKeyExists("Progress")) << "and its saved state";
    }
}

}  // namespace
}  // namespace apptest
