// The end of the session by a signal: the windows get WM_ENDSESSION wherever the interface
// thread runs its loop (here inside a worker's box), what the worker waits for is answered,
// and the process then ends by the signal; without a window, a second signal, or a signal
// ignored from the start, the signal acts as it would by default. The display's loss, as Qt's
// X platform reports it, ends the session too. Each run is a child process (this program
// again), since it ends there.
#include "platform/window/session_end.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/kernel/sync.h"
#include "platform/window/dispatch.h"
#include "platform/window/window_model.h"
#include "support/child_process.h"
#include "support/platform/test_seams.h"
#include "support/sandbox.h"
#include "support/thread_state.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kScenarioVar[] = "ZELV_SESSION_END_SCENARIO";
const char kMarksVar[] = "ZELV_SESSION_END_MARKS";

// What the child says to its parent: one line at a time, appended.
void Mark(const std::string& line) {
    std::ofstream(std::getenv(kMarksVar), std::ios::app) << line << std::endl;
}

// A top-level window that marks the WM_ENDSESSION it gets, then runs `onEnd`.
class EndingWindow : public platform::WindowProcedure {
  public:
    std::function<void()> onEnd;

    EndingWindow() {
        platform::WindowState s;
        s.kind = platform::WindowKind::Dialog;
        s.visible = true;
        hwnd_ = platform::CreateModelWindow(s);
        platform::SetWindowProcedure(hwnd_, this);
    }
    ~EndingWindow() { Close(); }
    void Close() {
        if (hwnd_ != nullptr)
            platform::DestroyModelWindow(hwnd_);
        hwnd_ = nullptr;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_ENDSESSION)
            return platform::DefaultWindowProc(hwnd_, message, wParam, lParam);
        Mark("WM_ENDSESSION " + std::to_string(wParam) + " " + std::to_string(lParam));
        if (onEnd)
            onEnd();
        return 0;
    }

  private:
    HWND hwnd_ = nullptr;
};

// The children. "box": a worker's box is open, and the window waits for the worker when the
// session ends; "nohup": the same with SIGHUP ignored from the start; "stuck": the window's
// handling of the end never returns; "none": no window is left; "display": Qt reports another
// trouble, then the display's loss, after which the child ends itself by a signal.
TEST(SessionEndChild, Runs) {
    const char* scenario = std::getenv(kScenarioVar);
    if (scenario == nullptr)
        GTEST_SKIP() << "runs only as the child of SessionEndTest";
    const std::string what = scenario;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        signal(sig, SIG_DFL);
    if (what == "nohup")
        signal(SIGHUP, SIG_IGN);
    platform::testing::EnsureUi();
    platform::testing::ScriptedResponder responder;
    EndingWindow window;

    if (what == "none") {
        window.Close();
        Mark("ready");
        for (;;)
            pause();  // nothing runs the loop here
    }
    if (what == "display") {
        platform::testing::WarnAsQt(
            "QXcbConnection: XCB error: 3 (BadWindow), sequence: 1, resource id: 2");
        Mark("after another warning");
        platform::testing::WarnAsQt("The X11 connection broke (error 1). Did the X11 server die?");
        Mark("after the loss");
        const int answer = MessageBoxA(nullptr, "after the loss", "", MB_OK);
        Mark("box " + std::to_string(answer) + ", shown " +
             std::to_string(responder.boxes().size()));
        raise(SIGTERM);
        Mark("went on after the signal");
        return;
    }
    if (what == "stuck") {
        window.onEnd = [] {
            Mark("ending");
            for (;;)
                pause();
        };
        Mark("ready");
        platform::testing::PumpUntil([] { return false; }, 600000);
        return;
    }
    // The box stays open, its loop running, until the process ends.
    responder.beforeBoxAnswer = [](const platform::MessageBoxCall&) {
        Mark("box open");
        for (int beat = 0;; ++beat) {
            platform::testing::PumpFor(20);
            Mark("beat " + std::to_string(beat));
        }
    };
    HANDLE workerDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
        const int shown = MessageBoxA(nullptr, "shown", "", MB_OK);
        const int later = MessageBoxA(nullptr, "asked once the session ends", "", MB_OK);
        Mark("worker answers " + std::to_string(shown) + " " + std::to_string(later));
        SetEvent(workerDone);
    });
    window.onEnd = [&] {
        WaitForSingleObject(workerDone, INFINITE);
        Mark("boxes shown " + std::to_string(responder.boxes().size()));
    };
    platform::testing::PumpUntil([] { return false; }, 600000);
    worker.join();
}

class SessionEndTest : public fixtures::SandboxTest {
  protected:
    void StartChild(const std::string& scenario) {
        marks_ = sandbox_.Path("marks.txt");
        fixtures::ChildOptions options;
        options.argv = {fixtures::SelfProgram(), "--gtest_filter=SessionEndChild.*"};
        options.outputPath = sandbox_.Path("child.out");
        options.setEnvironment = {std::string(kScenarioVar) + "=" + scenario,
                                  std::string(kMarksVar) + "=" + marks_};
        std::string why;
        ASSERT_TRUE(child_.Start(options, &why)) << why;
    }
    bool WaitForMark(const std::string& line) const {
        return fixtures::WaitForFileContaining(marks_, line + "\n", seconds(20));
    }
    int Count(const std::string& part) const {
        return fixtures::CountLinesWith(fixtures::Sandbox::ReadFile(marks_), part);
    }
    void Signal(int sig) { ASSERT_EQ(0, kill(child_.pid(), sig)); }
    void ExpectEndedBy(int sig) {
        ASSERT_TRUE(child_.WaitForExit(seconds(20))) << "the child did not end\n" << Output();
        EXPECT_TRUE(WIFSIGNALED(child_.status()) && WTERMSIG(child_.status()) == sig)
            << "status " << child_.status() << ", not the signal " << sig << "\n"
            << Output();
    }
    std::string Output() const {
        return fixtures::FileTail(sandbox_.Path("child.out")) + "\nmarks:\n" +
               fixtures::FileTail(marks_);
    }

    fixtures::ChildProcess child_;
    std::string marks_;
};

TEST_F(SessionEndTest, EachSignalEndsTheProcessAfterTheWindowsHandledTheEnd) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        std::remove(sandbox_.Path("marks.txt").c_str());
        ASSERT_NO_FATAL_FAILURE(StartChild("box"));
        ASSERT_TRUE(WaitForMark("box open")) << Output();
        Signal(sig);
        ExpectEndedBy(sig);
        EXPECT_EQ(1, Count("WM_ENDSESSION 1 1")) << Output();
        EXPECT_EQ(1, Count("worker answers 0 0"))
            << "the shown box is answered for the worker, the next one at once\n"
            << Output();
        EXPECT_EQ(1, Count("boxes shown 1")) << Output();
    }
}

// As after nohup: the terminal's hang-up does not end the program; a log-out still does.
TEST_F(SessionEndTest, ASignalIgnoredFromTheStartStaysIgnored) {
    ASSERT_NO_FATAL_FAILURE(StartChild("nohup"));
    ASSERT_TRUE(WaitForMark("box open")) << Output();
    Signal(SIGHUP);
    // Taken (a handler would have run) or dropped; then the loop has run twice: a caught
    // hang-up would have ended the session there.
    ASSERT_TRUE(fixtures::WaitUntilSignalTaken(child_.pid(), SIGHUP, seconds(20))) << Output();
    const int beats = Count("beat ");
    ASSERT_TRUE(WaitForMark("beat " + std::to_string(beats + 1))) << Output();
    Signal(SIGTERM);
    ExpectEndedBy(SIGTERM);
    EXPECT_EQ(1, Count("WM_ENDSESSION")) << Output();
}

// The child's thread never runs its loop again: only the signal's default action can end it.
TEST_F(SessionEndTest, WithoutAWindowASignalEndsTheProcessAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartChild("none"));
    ASSERT_TRUE(WaitForMark("ready")) << Output();
    Signal(SIGTERM);
    ExpectEndedBy(SIGTERM);
}

TEST_F(SessionEndTest, ASecondSignalWhileTheFirstIsHandledEndsTheProcessAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartChild("stuck"));
    ASSERT_TRUE(WaitForMark("ready")) << Output();
    Signal(SIGTERM);
    ASSERT_TRUE(WaitForMark("ending")) << Output();
    Signal(SIGINT);
    ExpectEndedBy(SIGINT);
}

// Qt's X platform calls exit(1) right after its warning; here the child goes on instead, to show
// what holds from then on.
TEST_F(SessionEndTest, TheDisplaysLossEndsTheSessionAndLeavesTheEndToQt) {
    ASSERT_NO_FATAL_FAILURE(StartChild("display"));
    ExpectEndedBy(SIGTERM);
    const std::string marks = fixtures::Sandbox::ReadFile(marks_);
    EXPECT_EQ(1, Count("WM_ENDSESSION 1 1")) << Output();
    EXPECT_LT(marks.find("after another warning"), marks.find("WM_ENDSESSION")) << Output();
    EXPECT_LT(marks.find("WM_ENDSESSION"), marks.find("after the loss")) << Output();
    EXPECT_EQ(1, Count("box 0, shown 0")) << "no box is shown once the session ends\n" << Output();
    EXPECT_EQ(0, Count("went on after the signal")) << "a signal then ends it at once";
}

}  // namespace
