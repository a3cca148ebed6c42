// The progress tick and the stall watchdog's count, without transfers: the records are set as
// a worker would leave them. Then whole downloads: the completion's finished state comes once
// the run has closed the file, not when the run ends; what follows the completion (a close, a
// new download after a mismatch) still waits for that end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/dl_info.h"
#include "platform/kernel/sync.h"
#include "support/app/engine_fixture.h"
#include "support/app/worker_line_hook.h"
#include "support/platform/test_seams.h"

namespace apptest {
namespace {

using fixtures::Fault;
using platform::testing::PumpUntil;

TEST_F(EngineTest, ATickShowsTheSumAndCountsTicksWithoutGrowth) {
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, "http://127.0.0.1:9/setup.exe");
        dlg.ResetProgressBar();
        EXPECT_EQ(-1, dlg.CaculateProgressPos()) << "no records";
        SetRecords(dlg, 0, {0});
        EXPECT_EQ(-1, dlg.CaculateProgressPos()) << "no size";
        EXPECT_EQ(0u, dlg.m_nStallTicks);

        SetRecords(dlg, 10000000, {2500000, 2500000, 0, 0});
        EXPECT_EQ(0, dlg.CaculateProgressPos());
        EXPECT_EQ(50, dlg.m_progress.GetPos());
        EXPECT_EQ(5000000u, dlg.m_nLastWritten);
        EXPECT_EQ(0u, dlg.m_nStallTicks);
        EXPECT_EQ(0, dlg.CaculateProgressPos());
        EXPECT_EQ(1u, dlg.m_nStallTicks) << "the same sum again";
        dlg.m_pDLInfo[2].dwWrittenBytes = 1;
        dlg.CaculateProgressPos();
        EXPECT_EQ(0u, dlg.m_nStallTicks) << "growth clears the count";

        SetRecords(dlg, 10000003, {2500000, 2500000, 2500000, 2500002});
        dlg.CaculateProgressPos();
        EXPECT_EQ(99, dlg.m_progress.GetPos()) << "one byte short is not complete";
        EXPECT_NE(nullptr, dlg.m_pDLInfo);
        delete[] dlg.m_pDLInfo;
        dlg.m_pDLInfo = nullptr;
    }));
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("----- CaculateProgressPos() return -1"));
    EXPECT_NE(std::string::npos, log.find("Connect1 has written = 2500000 Bytes."));
}

TEST_F(EngineTest, TheFullSizeCompletesAtThatTick) {
    struct Case {
        DWORD size;
        std::vector<DWORD> written;
        const char* line;  // a count as the log shows it
    };
    const Case cases[] = {
        {4, {2, 2}, "Connect1 has written = 2 Bytes."},
        // The largest download over one connection: counts are logged unsigned.
        {0x80000000u, {0x80000000u}, "Connect0 has written = 2147483648 Bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ForgetLog();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, "http://127.0.0.1:9/setup.exe");
            sandbox_.WriteFile(target_, "done");
            SetRecords(dlg, c.size, c.written);
            dlg.m_nStatus = CZELVDownloaderDlg::STATUS_DOWNLOADING;
            // No growth since the last tick, but at the full size: not a stall.
            dlg.m_nLastWritten = c.size;
            dlg.m_nStallTicks = 199;
            EXPECT_EQ(0, dlg.CaculateProgressPos());
            EXPECT_EQ(0u, dlg.m_nStallTicks);
            EXPECT_EQ(nullptr, dlg.m_pDLInfo) << "records released";
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load())
                << "a product without an MD5 value passes";
            EXPECT_EQ(Res(IDS_BUTTON_CLOSE), dlg.Text(IDC_BUTTON_EXIT));
            EXPECT_EQ(Res(IDS_DOWNLOAD_NOT_CHECKED), dlg.Text(IDC_STATIC_STATUS));
        }));
        EXPECT_EQ("done", TargetBytes());
        EXPECT_TRUE(LogHas(c.line)) << c.line;
    }
}

// Holds a run in its end pause for as long as the test wants: once the run has closed its
// file, its next log line ("----- PerformDownload()") waits until opened. The interface
// thread's lines are never held.
class RunEndGate {
  public:
    explicit RunEndGate(TestDlg& dlg)
        : hook_([this, &dlg] {
              if (WaitForSingleObject(dlg.m_hRunFileClosed, 0) == WAIT_OBJECT_0) {
                  std::unique_lock<std::mutex> lock(mutex_);
                  opened_.wait(lock, [&] { return open_; });
              }
          }) {}
    ~RunEndGate() { Open(); }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    const WorkerLineHook hook_;  // last: installed once the rest is there, removed first
};

class CompletionTest : public ServedEngineTest {
  protected:
    static bool Finishes(TestDlg& dlg) {
        return PumpUntil([&] { return dlg.m_nStatus == CZELVDownloaderDlg::STATUS_FINISHED; },
                         60000);
    }
    // Where `line` first stands in the log; past its end when it is not there.
    size_t LineAt(const std::string& line) const {
        const auto lines = LogLines(logPath_);
        return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }
};

TEST_F(CompletionTest, TheFinishedStateComesOnceTheRunHasClosedTheFileBeforeTheRunEnds) {
    // Every byte, then nothing more on the open connection: the tick sees the full size while
    // the run is still in its loop, with the file open.
    server_.AddFault("/setup.exe", Fault::NoBodyLength());
    server_.AddFault("/setup.exe", Fault::StallAfter(kSize));
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        // A completion that waited for the run's end would give up after this and keep the
        // records.
        dlg.m_dwWorkerWaitMs = 10000;
        RunEndGate gate(dlg);
        Start(dlg, 1);
        ASSERT_TRUE(Finishes(dlg));
        EXPECT_EQ(nullptr, dlg.m_pDLInfo) << "the records released";
        EXPECT_EQ(Res(IDS_DOWNLOAD_VERIFIED), dlg.Text(IDC_STATIC_STATUS));
        EXPECT_EQ(1, dlg.m_nLiveWorkers.load()) << "the run is still in its end pause";
        gate.Open();
        EXPECT_TRUE(WaitSettled(dlg));
    }));
    EXPECT_TRUE(TargetBytes() == bytes_);
    const size_t closed = LineAt("INFO: close download file");
    ASSERT_LT(LineAt("INFO: ** Force to PAUSE all connections."), closed)
        << "the completion came while the run was in its loop";
    EXPECT_LT(closed, LineAt("INFO: Force to back to START_NEW Env?? 0"))
        << "the records go only after the close";
    EXPECT_LT(closed, LineAt("INFO: +++++ CheckMd5()")) << "no digest of a file still open";
    EXPECT_LT(LineAt("INFO: " + Res(IDS_DOWNLOAD_VERIFIED)),
              LineAt("INFO: ----- PerformDownload()"))
        << "the finished state before the run's end";
}

TEST_F(CompletionTest, ACloseRightAfterTheCompletionWaitsForTheRunToEnd) {
    struct Case {
        const char* why;
        std::function<bool(TestDlg&)> close;
    };
    const Case cases[] = {
        // As the completion does when it has started the installer.
        {"the window's close", [](TestDlg& dlg) { return dlg.PostMessage(WM_CLOSE, 0, 0); }},
        {"Esc", [](TestDlg& dlg) { return platform::testing::PressKey(dlg.m_hWnd, VK_ESCAPE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        std::remove(target_.c_str());
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            dlg.ShowWindow(SW_SHOW);
            ASSERT_TRUE(
                PumpUntil([&] { return platform::testing::InspectView(dlg.m_hWnd).shown; }, 5000));
            // A completion that waited for the run's end, which the gate holds, would give up
            // after this, not after the three minutes that a close allows.
            dlg.m_dwWorkerWaitMs = 10000;
            RunEndGate gate(dlg);
            Start(dlg, 4);
            ASSERT_TRUE(Finishes(dlg));
            ASSERT_EQ(1, dlg.m_nLiveWorkers.load()) << "the run is in its end pause";
            gate.Open();
            ASSERT_TRUE(c.close(dlg));
            ASSERT_TRUE(PumpUntil([&] { return dlg.Ended(); }, 20000));
            EXPECT_EQ(0, dlg.m_nLiveWorkers.load()) << "the close waited for the run";
        }));
        EXPECT_LT(LineAt("INFO: ----- PerformDownload()"), LineAt("INFO: !!!!!  WM_CLOSE  !!!!!"))
            << "the log is closed after the run's last line";
    }
}

TEST_F(CompletionTest, AMismatchsNewDownloadStartsOnlyOnceTheOldRunHasEnded) {
    responder_.QueueBoxAnswer(IDOK);      // the mismatch: download again
    responder_.QueueBoxAnswer(IDOK);      // the failure
    responder_.QueueBoxAnswer(IDCANCEL);  // the second mismatch: no more
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, Url(), 4, Md5Of("another installer"));
        dlg.OnBnClickedAction();
        EXPECT_TRUE(PumpUntil(
            [&] {
                return responder_.boxes().size() == 4 && dlg.m_nLiveWorkers.load() == 0 &&
                       dlg.m_nStatus != CZELVDownloaderDlg::STATUS_DOWNLOADING;
            },
            60000));
    }));
    std::string runs;
    for (const std::string& line : LogLines(logPath_)) {
        if (line == "INFO: +++++ PerformDownload()")
            runs += '+';
        else if (line == "INFO: ----- PerformDownload()")
            runs += '-';
    }
    EXPECT_EQ("+-+-", runs) << "one run at a time";
}

}  // namespace
}  // namespace apptest
