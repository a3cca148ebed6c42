/*
 * Tests the event, wait, handle-duplication and user-interface wait-pump calls of the kernel sync
 * layer. Tests that must signal an object only after another thread is blocked on it publish that
 * thread's kernel id and poll fixtures::ThreadWaits or WaitUntilThreadWaits until it reports the
 * thread waiting, so outcomes do not depend on scheduling. The Duplicate fixture takes
 * platform::OpenHandleCount as a baseline after creating its event, and each test checks the count
 * against it. The UiThreadWait fixture installs Pump as the wait pump of the test's own thread and
 * removes it in TearDown; Pump records its runs in two globals that the tests and the worker read.
 */
#include "platform/kernel/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel_object.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait_pump.h"
#include "support/thread_state.h"

namespace {

// Whole milliseconds of the steady clock since `start`. It bounds the polling loops below and
// checks that a timed wait lasted at least its timeout.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "ignored name");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << i;
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, InitialStateIsHonouredForBothKinds) {
    for (BOOL manual : {TRUE, FALSE}) {
        HANDLE event = CreateEventA(nullptr, manual, TRUE, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << manual;
        // A manual-reset event stays set after the first wait, so the second wait also gives
        // WAIT_OBJECT_0. An auto-reset event is consumed by the first wait, so the second gives
        // WAIT_TIMEOUT.
        EXPECT_EQ(WaitForSingleObject(event, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << manual;
        CloseHandle(event);
    }
}

TEST(Event, AutoResetReleasesExactlyOneWaitPerSet) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Two sets before any wait still free one wait: an event does not count.
    SetEvent(event);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    std::atomic<int> released{0};
    // Holds each waiter's kernel thread id while it is inside its wait, and 0 before the id is
    // stored and after the wait returns. settled() reads these ids to ask whether a thread is
    // blocked.
    std::atomic<pid_t> tids[3] = {};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            tids[i] = fixtures::CurrentThreadId();
            if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0)
                ++released;
            // Cleared once the wait has returned, so a released thread is counted only through
            // `released` and never also as blocked.
            tids[i] = 0;
        });
    }
    // Every waiter either counted as released or blocked in its wait again.
    const auto settled = [&] {
        int blocked = 0;
        for (const auto& tid : tids) {
            const pid_t id = tid.load();
            // A waiter counts as blocked only while its id is published and the fixture sees that
            // thread waiting.
            blocked += id != 0 && fixtures::ThreadWaits(id) ? 1 : 0;
        }
        // After the first set, for example, one waiter is released and two are blocked: 1 + 2 ==
        // 3.
        return released.load() + blocked == 3;
    };
    const auto waitSettled = [&] {
        const auto start = std::chrono::steady_clock::now();
        while (!settled() && MillisecondsSince(start) < 5000)
            Sleep(1);
        return settled();
    };
    // Each SetEvent below must find every remaining waiter already blocked, so that each set
    // releases a waiter that is in its wait.
    ASSERT_TRUE(waitSettled()) << "the waiters never blocked";
    for (int expected = 1; expected <= 3; ++expected) {
        SetEvent(event);
        const auto start = std::chrono::steady_clock::now();
        // Polls for up to 5 s until this set has released a waiter.
        while (released.load() < expected && MillisecondsSince(start) < 5000)
            Sleep(1);
        // A second release would be counted before the others wait again.
        EXPECT_TRUE(waitSettled());
        // Exactly one waiter per set: a set that released two would show here as one more than
        // expected.
        EXPECT_EQ(released.load(), expected);
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    // All three sets were taken by waiters, so the auto-reset event is left unsignalled.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The setter takes the test thread's id before that thread waits. It then waits up to 10 s
    // until that thread is blocked, so the set reaches a wait that is already in progress.
    std::thread setter([event, waiter = fixtures::CurrentThreadId()] {
        EXPECT_TRUE(fixtures::WaitUntilThreadWaits(waiter, std::chrono::seconds(10)));
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(Wait, TimeOutsGiveWaitTimeoutAfterTheirTime) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (DWORD timeout : {0u, 50u}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObject(event, timeout), WAIT_TIMEOUT) << timeout;
        // The wait must not return early. For 0 this always holds; for 50 it checks that the whole
        // time passed.
        EXPECT_GE(MillisecondsSince(start), static_cast<int64_t>(timeout)) << timeout;
    }
    CloseHandle(event);
}

TEST(Wait, HandlesThatAreNotOpenFailWithInvalidHandle) {
    // INVALID_HANDLE_VALUE is not here: as on Windows it is the current-process pseudo-handle.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    struct Case {
        const char* name;
        HANDLE handle;
    };
    const Case cases[] = {
        {"closed", closed},
        {"null", nullptr},
        {"garbage", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xDEADBEE8))},
        {"misaligned", reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(closed) + 1)},
    };
    // Last error is reset before each checked call, so each check sees only what that call set.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(c.handle, 10), WAIT_FAILED) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.name;
        SetLastError(0);
        EXPECT_FALSE(SetEvent(c.handle)) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.name;
        EXPECT_FALSE(ResetEvent(c.handle)) << c.name;
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(c.handle)) << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.name;
    }
}

TEST(Wait, EventCallsRefuseHandlesOfOtherKinds) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(mutex));
    // The current-process pseudo-handle is refused as an event too.
    EXPECT_FALSE(SetEvent(GetCurrentProcess()));
    CloseHandle(mutex);
}

TEST(Wait, CurrentProcessIsNeverSignalledAndNeedsNoClosing) {
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 20), WAIT_TIMEOUT);
    // Closing the pseudo-handle succeeds and leaves it usable, as the next wait shows.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
}

TEST(Wait, ClosingTheHandleDuringAWaitLeavesTheWaitOnTheObject) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = fixtures::CurrentThreadId();
        result = WaitForSingleObject(event, 300);
    });
    // WaitUntilThreadWaits needs the waiter's id, so spin until the waiter has published it.
    while (tid.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(fixtures::WaitUntilThreadWaits(tid, std::chrono::seconds(10)));
    // The event is closed while the waiter is blocked and is never set. The wait keeps the object
    // and ends after its 300 ms with WAIT_TIMEOUT instead of WAIT_FAILED.
    CloseHandle(event);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

class Duplicate : public ::testing::Test {
  protected:
    void SetUp() override {
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Taken after event_ exists, so the baseline already counts event_.
        baseline_ = platform::OpenHandleCount();
    }
    // Closes whatever event_ holds at the end. Tests that close it themselves set it to null, and
    // the move test puts the moved handle here.
    void TearDown() override { CloseHandle(event_); }
    HANDLE event_ = nullptr;
    size_t baseline_ = 0;
};

TEST_F(Duplicate, CopyReachesTheSameObjectAndOutlivesTheOriginal) {
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event_, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, event_);
    // One handle more than the baseline: the copy.
    EXPECT_EQ(platform::OpenHandleCount(), baseline_ + 1);
    SetEvent(copy);
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
    ResetEvent(event_);
    EXPECT_TRUE(CloseHandle(event_));
    event_ = nullptr;
    // The reset done through event_ is seen through the copy: both reach one object, which
    // outlives the closed original.
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_TIMEOUT);
    SetEvent(copy);
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(copy));
    // Baseline + 1 with the copy, baseline after closing event_, and baseline - 1 after closing
    // the copy.
    EXPECT_EQ(platform::OpenHandleCount(), baseline_ - 1);
}

TEST_F(Duplicate, CloseSourceMovesTheHandle) {
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event_, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    // With DUPLICATE_CLOSE_SOURCE the source handle is closed, so a wait on it fails. The count
    // stays at the baseline: one handle was added and one removed.
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_FAILED);
    EXPECT_EQ(platform::OpenHandleCount(), baseline_);
    event_ = moved;
}

TEST_F(Duplicate, RefusesWhatItCannotDo) {
    HANDLE otherEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    struct Case {
        const char* name;
        HANDLE sourceProcess;
        HANDLE source;
        HANDLE targetProcess;
        LPHANDLE target;
        DWORD error;
    };
    // Every case must fail without writing `copy`, which stays null through all of them.
    const Case cases[] = {
        {"source not open", GetCurrentProcess(), nullptr, GetCurrentProcess(), &copy,
         ERROR_INVALID_HANDLE},
        {"source process is an event", otherEvent, event_, GetCurrentProcess(), &copy,
         ERROR_INVALID_HANDLE},
        {"target process is not open", GetCurrentProcess(), event_, nullptr, &copy,
         ERROR_INVALID_HANDLE},
        {"nowhere to put the copy", GetCurrentProcess(), event_, GetCurrentProcess(), nullptr,
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DuplicateHandle(c.sourceProcess, c.source, c.targetProcess, c.target, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS))
            << c.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.name;
        EXPECT_EQ(copy, nullptr) << c.name;
    }
    // Only otherEvent was added; no failed call left a handle open.
    EXPECT_EQ(platform::OpenHandleCount(), baseline_ + 1);
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);  // still open
    CloseHandle(otherEvent);
}

TEST_F(Duplicate, ProcessHandleCanBeDuplicatedAndUsedAsAProcess) {
    HANDLE process = nullptr;
    // Duplicating the pseudo-handle gives a process handle that counts as open until it is closed.
    // It serves below as both source and target process.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                                &process, 0, FALSE, DUPLICATE_SAME_ACCESS));
    HANDLE copy = nullptr;
    EXPECT_TRUE(DuplicateHandle(process, event_, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    // Like the pseudo-handle, a process handle is not signalled while this process runs.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    CloseHandle(copy);
    EXPECT_TRUE(CloseHandle(process));
    // The copy and the process handle are both closed, so the count is back to the baseline.
    EXPECT_EQ(platform::OpenHandleCount(), baseline_);
}

// The user-interface thread's wait pump, installed for the test's own thread.
std::atomic<int> g_pumpRuns{0};
// Set by Pump and polled by NeedsTheUiThread to learn that the test thread's pump has run. Both
// globals are reset in SetUp.
std::atomic<bool> g_served{false};
void Pump() {
    ++g_pumpRuns;
    g_served = true;
}

class UiThreadWait : public ::testing::Test {
  protected:
    void SetUp() override {
        g_pumpRuns = 0;
        g_served = false;
        // Installed for this test's thread only. TearDown uninstalls it by passing an empty thread
        // id and a null pump.
        platform::SetUiThreadWaitPump(std::this_thread::get_id(), &Pump);
    }
    void TearDown() override { platform::SetUiThreadWaitPump(std::thread::id(), nullptr); }
};

// Returns 7 when the pump has run within about 5000 sleeps of 1 ms, otherwise 1, which shows as a
// wrong exit code in the test.
UINT NeedsTheUiThread(LPVOID) {
    // Stands for a worker that asks the user-interface thread for a message box.
    for (int i = 0; i < 5000 && !g_served.load(); ++i)
        Sleep(1);
    return g_served.load() ? 7 : 1;
}

TEST_F(UiThreadWait, AWaitForAWorkerServesWhatTheWorkerNeeds) {
    CWinThread* worker = AfxBeginThread(NeedsTheUiThread, nullptr);
    ASSERT_NE(worker, nullptr);
    HANDLE thread = nullptr;
    // The test waits on and closes its own copy of the handle, not m_hThread itself.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker->m_hThread, GetCurrentProcess(),
                                &thread, 0, FALSE, DUPLICATE_SAME_ACCESS));
    // Waiting here runs Pump on the test thread. Pump sets g_served, which lets the worker end
    // with 7 well within the 10 s.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
}

TEST_F(UiThreadWait, PumpKeepsRunningThroughoutALongWaitThatTimesOut) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 100);
    EXPECT_GE(g_pumpRuns.load(), 3);  // slices of 5 ms give about 20
    CloseHandle(event);
}

TEST_F(UiThreadWait, ASignalledObjectEndsTheWaitAtOnceAndOtherThreadsDoNotPump) {
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    // The event is already signalled, so the wait returns before the pump ever runs.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g_pumpRuns.load(), 0);
    // A wait on another thread, even one that lasts its full 50 ms, does not use the pump
    // installed for the test thread.
    std::thread other([event] { EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT); });
    other.join();
    EXPECT_EQ(g_pumpRuns.load(), 0);
    CloseHandle(event);
}

TEST_F(UiThreadWait, WorkersNeverPumpWhileThePumpIsInstalledAgain) {
    // The queue may be started again while workers wait; none of them may take the pump for its
    // own meanwhile.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> waits{0};
    std::thread worker([&] {
        while (!stop.load()) {
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
            ++waits;
        }
    });
    // Both go on together for a while, however the threads are scheduled.
    for (int i = 0; i < 2000 || waits.load() < 1000; ++i) {
        platform::SetUiThreadWaitPump(std::thread::id(), nullptr);
        platform::SetUiThreadWaitPump(std::this_thread::get_id(), &Pump);
        if (i % 100 == 0)
            std::this_thread::yield();
    }
    stop = true;
    worker.join();
    // The test thread never waits in this test, so any pump run would have come from the worker's
    // waits.
    EXPECT_EQ(g_pumpRuns.load(), 0);
    CloseHandle(event);
}

}  // namespace
