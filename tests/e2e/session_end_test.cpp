// The real program ended by the desktop in the middle of a download: a log-out or shutdown
// (SIGTERM), a closed terminal (SIGHUP), Ctrl+C (SIGINT) and the display going away close it as
// its window's close does, so that the next start resumes the download; a second signal ends
// it at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "e2e/e2e_fixture.h"
#include "support/fault_server.h"
#include "support/thread_state.h"

namespace e2e {
namespace {

constexpr const char* kCloseLine = "!!!!!  WM_CLOSE  !!!!!";

class SessionEndTest : public E2eTest {
  protected:
    void SetUp() override {
        // A signal ignored here would stay ignored in the program, as after nohup.
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            signal(sig, SIG_DFL);
        E2eTest::SetUp();
    }

    bool Signal(int sig) const { return kill(program_.pid(), sig) == 0; }

    void ExpectEndedBySignal(int sig) {
        EXPECT_TRUE(WIFSIGNALED(ExitStatus()) && WTERMSIG(ExitStatus()) == sig)
            << "status " << ExitStatus() << ", not the signal " << sig << "\n"
            << Diagnostics();
    }
};

struct SignalCase {
    const char* name;
    int sig;
    bool questionOpen;  // the exit's question is shown when the signal comes
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class SignalTest : public SessionEndTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, ClosesAsTheWindowDoesAndTheNextStartResumes) {
    const SignalCase& c = GetParam();
    std::string md5;
    ASSERT_NO_FATAL_FAILURE(BeginLargeDownload(&md5));
    if (c.questionOpen) {
        ASSERT_TRUE(Click(kExitButton));
        ASSERT_FALSE(WaitForBox(seconds(15)).empty()) << "no question on exit\n" << Diagnostics();
    }
    ASSERT_TRUE(Signal(c.sig));
    ASSERT_TRUE(WaitForExit(seconds(30))) << "the program did not end after the signal\n"
                                          << Diagnostics();
    ExpectEndedBySignal(c.sig);
    EXPECT_NE(std::string::npos, RunLog().find(kCloseLine)) << Diagnostics();
    ExpectResumedAtTheNextStart(md5);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{"LogOut", SIGTERM, false},
                      SignalCase{"TerminalClosed", SIGHUP, false},
                      SignalCase{"CtrlC", SIGINT, false},
                      SignalCase{"LogOutWhileTheExitQuestionIsOpen", SIGTERM, true}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Qt ends the program itself (status 1) once it finds the display gone; the close comes first.
TEST_F(SessionEndTest, TheDisplayGoingAwayClosesAsTheWindowDoesAndTheNextStartResumes) {
    std::string md5;
    ASSERT_NO_FATAL_FAILURE(BeginLargeDownload(&md5));
    display_.reset();
    ASSERT_TRUE(WaitForExit(seconds(30))) << "the program did not end without its display\n"
                                          << Diagnostics();
    EXPECT_TRUE(WIFEXITED(ExitStatus()) && WEXITSTATUS(ExitStatus()) == 1)
        << "status " << ExitStatus() << "\n"
        << Diagnostics();
    EXPECT_NE(std::string::npos, RunLog().find(kCloseLine)) << Diagnostics();

    // A folder of its own: the first display's output names a number that may be another
    // test's display by now.
    const std::string folder = sandbox_.Path("second-display");
    std::filesystem::create_directories(folder);
    display_ = std::make_unique<VirtualDisplay>();
    std::string error;
    ASSERT_TRUE(display_->Start(folder, &error)) << error;
    robot_ = std::make_unique<Robot>(display_->name(), sandbox_.root());
    ASSERT_TRUE(ReportWindows(&error)) << error;
    ExpectResumedAtTheNextStart(md5);
}

// The window's thread waits in a probe that the server never answers, so the first signal
// cannot be handled yet; the second one does not wait for it.
TEST_F(SessionEndTest, ASecondSignalWhileTheFirstIsHandledEndsTheProgramAtOnce) {
    fixtures::FaultServer server;
    server.AddFile("/stalled_setup.sh", std::string(1000, '#'));
    server.AddFault("/stalled_setup.sh", fixtures::Fault::NeverAnswer());
    WriteConfig({{"Stalled product", server.Url("/stalled_setup.sh"), ""}}, kSplit);
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Click(kActionButton));
    ASSERT_TRUE(server.WaitForRequests(1, seconds(20))) << "no probe\n" << Diagnostics();

    ASSERT_TRUE(Signal(SIGTERM));
    // The handler has taken it; the window's thread, held in the probe, cannot act on it yet.
    ASSERT_TRUE(fixtures::WaitUntilSignalTaken(program_.pid(), SIGTERM, seconds(10)))
        << Diagnostics();
    ASSERT_TRUE(Signal(SIGINT));
    // Well within the probe's own time-out, after which the first signal would be handled.
    ASSERT_TRUE(WaitForExit(seconds(10))) << "the second signal did not end the program\n"
                                          << Diagnostics();
    ExpectEndedBySignal(SIGINT);
    EXPECT_EQ(std::string::npos, RunLog().find(kCloseLine));
}

}  // namespace
}  // namespace e2e
