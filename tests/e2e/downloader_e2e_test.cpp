// The real program on a virtual display against a real server, from the first click to the
// started installer, across an exit that keeps the download and across a kill.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "e2e/e2e_fixture.h"
#include "support/digest.h"

namespace e2e {
namespace {

constexpr size_t kSmall = 1 << 20;

class DownloaderE2eTest : public E2eTest {
  protected:
    using E2eTest::E2eTest;
};

TEST_F(DownloaderE2eTest, TheSecondProductDownloadsIsVerifiedAndItsInstallerRuns) {
    ASSERT_TRUE(StartServer(kRate));
    const std::string firstMd5 = WriteInstaller("first_setup.sh", kSmall);
    const size_t secondSize = 3 * kSmall + 12345;
    const std::string secondMd5 = WriteInstaller("second_setup.sh", secondSize);
    WriteConfig({{"First product", server().fileUrl("first_setup.sh"), firstMd5},
                 {"Second product", server().fileUrl("second_setup.sh"), secondMd5}},
                kSplit);
    ASSERT_TRUE(StartProgram());

    ASSERT_TRUE(ChooseProduct(1));
    ASSERT_TRUE(WaitForRunLog(
        "Change Full download name : " + fixtures::Sandbox::Win(Target("second_setup.sh")),
        seconds(10)))
        << "the second product was not chosen\n"
        << Diagnostics();
    ASSERT_TRUE(Click(kActionButton));
    ASSERT_TRUE(WaitForExit(seconds(40))) << "the dialog did not close within 40 s\n"
                                          << Diagnostics();

    EXPECT_TRUE(WIFEXITED(ExitStatus()) && WEXITSTATUS(ExitStatus()) == 0) << ExitStatus() << "\n"
                                                                           << Diagnostics();
    const std::string log = RunLog();
    EXPECT_NE(std::string::npos, log.find(ProgressText(secondSize, secondSize)))
        << "the progress never reached the whole size\n"
        << Diagnostics();
    EXPECT_NE(std::string::npos, log.find(kVerified));
    EXPECT_EQ(secondMd5, fixtures::Md5Of(fixtures::Sandbox::ReadFile(Target("second_setup.sh"))));
    EXPECT_TRUE(fixtures::WaitForFileContaining(Marker(), "second_setup.sh", seconds(10)))
        << "the installer did not run";
    EXPECT_FALSE(fixtures::Sandbox::Exists(Target("first_setup.sh")));
}

// The keep-and-resume run wherever the user's system puts the home or the state folder's base,
// also behind a symbolic link.
class DownloaderResumeE2eTest : public DownloaderE2eTest,
                                public testing::WithParamInterface<fixtures::Sandbox::Reach> {
  protected:
    DownloaderResumeE2eTest() : DownloaderE2eTest(GetParam()) {}
};

TEST_P(DownloaderResumeE2eTest, AnExitThatKeepsTheDownloadIsResumedAtTheNextStart) {
    std::string md5;
    ASSERT_NO_FATAL_FAILURE(BeginLargeDownload(&md5));

    ASSERT_TRUE(Click(kExitButton));
    ASSERT_TRUE(AnswerBox("Return", seconds(15)))  // Yes: keep what has been downloaded
        << "no question whether to keep the download\n"
        << Diagnostics();
    ASSERT_TRUE(WaitForExit(seconds(15))) << "the program did not end after the answer\n"
                                          << Diagnostics();
    EXPECT_EQ(std::string::npos, RunLog().find(kVerified));
    EXPECT_FALSE(fixtures::Sandbox::Exists(Marker()));

    ExpectResumedAtTheNextStart(md5);
}

INSTANTIATE_TEST_SUITE_P(Reaches, DownloaderResumeE2eTest,
                         testing::Values(fixtures::Sandbox::Reach::kPlain,
                                         fixtures::Sandbox::Reach::kHomeThroughLink,
                                         fixtures::Sandbox::Reach::kStateThroughLink),
                         [](const auto& info) { return fixtures::NameOf(info.param); });

TEST_F(DownloaderE2eTest, AKillMidDownloadLeavesNoCorruptFileAfterTheNextStart) {
    std::string md5;
    ASSERT_NO_FATAL_FAILURE(BeginLargeDownload(&md5));
    Kill();

    // Whether the next start offers to resume or starts anew, what it completes is whole.
    ASSERT_TRUE(StartProgram());
    const std::string loaded = RunLog();
    EXPECT_TRUE(loaded.find("Current status is 0") != std::string::npos ||
                loaded.find("Current status is 1") != std::string::npos)
        << Diagnostics();
    CompleteAndCheck(md5);
}

}  // namespace
}  // namespace e2e
