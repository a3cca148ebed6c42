// libcurl's own failures, made real by failing the library's calls beneath the engine: a run
// that libcurl fails ends as a dropped one, never as a loop without its transfers, and a
// transfer that cannot be made or added counts as failed, unless its range needs none.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/dl_info.h"
#include "support/app/engine_checks.h"
#include "support/app/engine_fixture.h"
#include "support/platform/test_seams.h"

namespace {

template <typename F>
F RealCurl(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The call returning to `returnAddress` came from the program, not from within libcurl, which
// makes and runs handles of its own (a header request's transfer runs in a multi handle too).
bool FromProgram(void* returnAddress) {
    Dl_info caller{}, program{};
    return dladdr(returnAddress, &caller) != 0 &&
           dladdr(reinterpret_cast<void*>(&FromProgram), &program) != 0 &&
           caller.dli_fbase == program.dli_fbase;
}

// One libcurl call of the program made to fail: after `pass` more calls that go through, the
// next `fail` calls fail (-1: every one).
class FailingCall {
  public:
    void Arm(int pass, int fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        pass_ = pass;
        fail_ = fail;
    }
    void Disarm() { Arm(0, 0); }
    bool FailsNow(void* returnAddress) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fail_ == 0 || !FromProgram(returnAddress))
            return false;
        if (pass_ > 0) {
            --pass_;
            return false;
        }
        if (fail_ > 0)
            --fail_;
        return true;
    }

  private:
    std::mutex mutex_;
    int pass_ = 0;
    int fail_ = 0;
};

FailingCall g_easyInit, g_addHandle, g_perform, g_poll;

}  // namespace

extern "C" CURL* curl_easy_init() {
    static const auto real = RealCurl<CURL* (*)()>("curl_easy_init");
    return g_easyInit.FailsNow(__builtin_return_address(0)) ? nullptr : real();
}

extern "C" CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    static const auto real = RealCurl<CURLMcode (*)(CURLM*, CURL*)>("curl_multi_add_handle");
    return g_addHandle.FailsNow(__builtin_return_address(0)) ? CURLM_OUT_OF_MEMORY
                                                             : real(multi, easy);
}

// Fails before the library does anything, as it does for a handle it no longer knows.
extern "C" CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    static const auto real = RealCurl<CURLMcode (*)(CURLM*, int*)>("curl_multi_perform");
    return g_perform.FailsNow(__builtin_return_address(0)) ? CURLM_BAD_HANDLE
                                                           : real(multi, running);
}

extern "C" CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned count, int ms,
                                     int* ready) {
    static const auto real =
        RealCurl<CURLMcode (*)(CURLM*, curl_waitfd*, unsigned, int, int*)>("curl_multi_poll");
    return g_poll.FailsNow(__builtin_return_address(0)) ? CURLM_OUT_OF_MEMORY
                                                        : real(multi, extra, count, ms, ready);
}

namespace apptest {
namespace {

using fixtures::Fault;
using platform::testing::PumpUntil;

class CurlFailureTest : public ServedEngineTest {
  protected:
    void TearDown() override {
        for (FailingCall* call : {&g_easyInit, &g_addHandle, &g_perform, &g_poll})
            call->Disarm();
        ServedEngineTest::TearDown();
    }
};

TEST_F(CurlFailureTest, AMultiInterfaceFailureEndsTheRunAsADrop) {
    struct Case {
        const char* why;
        FailingCall* call;
        const char* logged;
    };
    const Case cases[] = {
        {"every transfer step fails", &g_perform, "Got Multi-Handle error == 1"},
        {"every wait fails", &g_poll, "Got Multi-Handle poll error == 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        SetFaults(server_, "/setup.exe", {Fault::RateLimit(256 * 1024)});
        std::remove(target_.c_str());
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Start(dlg);
            ASSERT_TRUE(PumpUntil([&] { return Written(dlg) > 0; }, 20000));
            c.call->Arm(0, -1);
            // The two automatic resumes fail the same way; the third drop asks the user.
            EXPECT_TRUE(PumpUntil(
                [&] {
                    return responder_.boxes().size() > boxesBefore &&
                           dlg.m_nLiveWorkers.load() == 0;
                },
                30000));
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
            c.call->Disarm();
            server_.ClearFaults("/setup.exe");
            dlg.OnBnClickedAction();  // the user resumes
            EXPECT_TRUE(WaitSettled(dlg, 60000));
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
        }));
        EXPECT_TRUE(LogHas(c.logged));
        EXPECT_EQ(3u, Occurrences(Log(), "Detect this download process is dropped!!"));
        const auto boxes = responder_.boxes();
        ASSERT_GT(boxes.size(), boxesBefore);
        EXPECT_EQ(FormatText(IDS_DOWNLOAD_FAILED, Url().c_str()).GetString(),
                  boxes[boxesBefore].text);
        EXPECT_TRUE(TargetBytes() == bytes_);
    }
}

TEST_F(CurlFailureTest, ATransferThatCannotBeMadeOrAddedCountsAsFailed) {
    struct Case {
        const char* why;
        FailingCall* call;
        int pass;  // calls that go through first
        const char* logged;
    };
    const Case cases[] = {
        // The probe makes the first handle, range 0 the second.
        {"a transfer that cannot be made", &g_easyInit, 1,
         "**Connection0 : FAILED -- no transfer could be made"},
        {"a transfer that cannot be added", &g_addHandle, 0,
         "**Connection0 : FAILED -- the transfer was not added"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        std::remove(target_.c_str());
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            c.call->Arm(c.pass, 1);
            Start(dlg);
            // The drop's automatic resume fetches the range.
            EXPECT_TRUE(WaitSettled(dlg, 60000));
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
        }));
        EXPECT_TRUE(LogHas(c.logged));
        EXPECT_EQ(1u, Occurrences(Log(), "Detect this download process is dropped!!"));
        EXPECT_TRUE(TargetBytes() == bytes_);
    }
}

TEST_F(CurlFailureTest, AHandleThatCannotBeMadeForAFinishedRangeCountsAsNothing) {
    // A resume whose first range is held whole.
    const DWORD chunk = kSize / 4;
    SaveDownload({{0, chunk}, {chunk, 0}, {2 * chunk, 0}, {3 * chunk, 0}},
                 bytes_.substr(0, chunk) + std::string(kSize - chunk, '\0'));
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        ASSERT_NO_FATAL_FAILURE(RestorePaused(dlg));
        g_easyInit.Arm(1, 1);  // the probe's handle, then range 0's
        dlg.OnBnClickedAction();
        EXPECT_TRUE(WaitSettled(dlg, 60000));
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
    }));
    EXPECT_TRUE(LogHas("Add total 3 connections in multi-handle!"));
    EXPECT_FALSE(LogHas("**Connection0 : FAILED"));
    EXPECT_TRUE(TargetBytes() == bytes_);
}

}  // namespace
}  // namespace apptest
