// The MD5 check of the file at the target path, the verification at completion, the start of
// the installer, and the state display that runs the check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/dl_info.h"
#include "platform/shell/shell.h"
#include "support/app/engine_fixture.h"
#include "support/platform/test_seams.h"

namespace apptest {
namespace {

using platform::testing::PumpPosted;

// Used only for Prepare and quoted in failure texts: these tests check files already placed at the
// target and start no transfer.
const char kUrl[] = "http://127.0.0.1:9/b/setup.exe";

// Records what the shell would start as administrator.
class RecordingStarter : public platform::ProgramStarter {
  public:
    // Registers itself as the platform's program starter for its lifetime, and the destructor
    // clears the registration again.
    explicit RecordingStarter(DWORD answer) : answer_(answer) { platform::SetProgramStarter(this); }
    ~RecordingStarter() override { platform::SetProgramStarter(nullptr); }
    // Every document open is refused, so only elevated starts reach the recorder.
    DWORD OpenDocument(const std::string&, std::shared_ptr<platform::KernelObject>*) override {
        return ERROR_NO_ASSOCIATION;
    }
    // Records the program, adds up the argument count, and returns the configured answer;
    // ERROR_CANCELLED stands for a refused prompt.
    DWORD StartElevated(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string&, std::shared_ptr<platform::KernelObject>*) override {
        programs.push_back(program);
        argumentCount += arguments.size();
        return answer_;
    }
    std::vector<std::string> programs;
    size_t argumentCount = 0;

  private:
    DWORD answer_;
};

class VerificationTest : public EngineTest {
  protected:
    // Reads the log file again on each call, so the result includes lines written since the last
    // read.
    std::vector<std::string> Lines() const { return LogLines(logPath_); }
    // The lines of the last check, from its entry line to its exit line.
    std::vector<std::string> LastCheck() const {
        // Searches backwards for the last entry line; base() - 1 turns the reverse iterator into a
        // forward one at that same line.
        const auto lines = Lines();
        const auto entry =
            std::find(lines.rbegin(), lines.rend(), "INFO: +++++ CheckMd5()").base() - 1;
        const auto exit = std::find(entry, lines.end(), "INFO: ----- CheckMd5()");
        // The range ends just after the exit line, or at the end of the log when no exit line
        // follows.
        return std::vector<std::string>(entry, exit == lines.end() ? exit : exit + 1);
    }
    bool Has(const std::string& line) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    size_t Count(const std::string& line) const {
        const auto lines = Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(VerificationTest, TheCheckPassesWhenTheConfiguredValueBeginsWithTheDigest) {
    const std::string bytes = "an installer";
    // An MD5 digest shown as 32 hex digits, in lower case as the log line at 376 expects.
    const std::string digest = Md5Of(bytes);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    // Proves the digest has letters, so the upper-case form really differs from it.
    ASSERT_NE(upper, digest);
    std::string mixed = digest;
    // Upper-cases the even positions only. For "ab12cd" this gives "Ab12Cd".
    for (size_t i = 0; i < mixed.size(); i += 2)
        mixed[i] = upper[i];
    ASSERT_NE(mixed, digest);
    struct Case {
        const char* why;
        std::string configured;
        bool file;
        bool passes;
    };
    // A configured value passes when its first 32 characters match the file's digest in any case;
    // 31 digits are not enough. With no value, the check passes if the file exists and fails if it
    // does not.
    const Case cases[] = {
        {"the digits in lower case", digest, true, true},
        {"the digits in upper case", upper, true, true},
        {"the digits in mixed case", mixed, true, true},
        {"upper case and text after the digits", upper + " SETUP.EXE", true, true},
        {"text after the 32 digits", digest + " setup.exe", true, true},
        {"31 digits", digest.substr(0, 31), true, false},
        {"another file's digits", Md5Of("other"), true, false},
        {"no value", "", true, true},
        {"no value and no file", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts with an empty log and either no file or the same bytes.
        ForgetLog();
        std::remove(target_.c_str());
        if (c.file)
            sandbox_.WriteFile(target_, bytes);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, kUrl, 4, c.configured);
            EXPECT_EQ(c.passes, dlg.CheckMd5() != FALSE);
        }));
        const auto check = LastCheck();
        if (c.configured.empty()) {
            // With no value, the check logs only its entry and exit lines and computes no digest.
            EXPECT_EQ(2u, check.size()) << "no file is looked at";
        } else {
            // The file's digest is logged in lower case, whatever case was configured.
            EXPECT_NE(check.end(), std::find(check.begin(), check.end(),
                                             "INFO: **Check MD5 and the value is = " + digest));
        }
        EXPECT_EQ(c.file, fixtures::Sandbox::Exists(target_))
            << "an ordinary check deletes nothing";
        EXPECT_TRUE(responder_.boxes().empty()) << "and asks nothing";
    }
}

TEST_F(VerificationTest, AMissingFileGivesNoDigestAfterFourTriesAndIsNeverAsked) {
    // The missing-file path is the same for an ordinary check and for a completion check.
    for (BOOL completion : {FALSE, TRUE}) {
        SCOPED_TRACE(completion);
        ForgetLog();
        std::chrono::steady_clock::duration took{};
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, kUrl, 4, Md5Of("x"));
            // Set for this call only and cleared again at 396, so later calls are ordinary checks.
            dlg.m_bCompletionCheck = completion;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(dlg.CheckMd5());
            took = std::chrono::steady_clock::now() - start;
            dlg.m_bCompletionCheck = FALSE;
        }));
        // Four pauses of 100 ms follow the four failed tries (a lower bound, not a speed).
        EXPECT_GE(took, std::chrono::milliseconds(400));
        const auto check = LastCheck();
        // Each of the four failed tries logs one retry line.
        EXPECT_EQ(4, std::count(check.begin(), check.end(), "INFO: get empty md5, retry"));
        ASSERT_GE(check.size(), 2u);
        // The digest line ends in nothing after "=": the check logs an empty digest, which is the
        // second-to-last line before the exit line.
        EXPECT_EQ("INFO: **Check MD5 and the value is = ", check[check.size() - 2]);
        EXPECT_TRUE(responder_.boxes().empty());
    }
}

TEST_F(VerificationTest, AMismatchIsDeletedAndAskedAboutOnlyInACompletionCheck) {
    struct Case {
        const char* why;
        BOOL completion;
        int answer;  // 0: no question
    };
    const Case cases[] = {
        {"an ordinary check", FALSE, 0},
        {"a completion check, OK", TRUE, IDOK},
        {"a completion check, Cancel", TRUE, IDCANCEL},
    };
    TestTicks ticks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        // Rewritten in every case, since a completion check deletes it.
        sandbox_.WriteFile(target_, "not the installer");
        const size_t boxesBefore = responder_.boxes().size();
        // An answer is queued only for the cases that are expected to ask.
        if (c.answer != 0)
            responder_.QueueBoxAnswer(c.answer);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, kUrl, 4, Md5Of("the installer"));
            // A state without a command: a click that reaches the main button only shows it.
            dlg.m_nStatus = 7;
            dlg.m_bCompletionCheck = c.completion;
            // A mismatch fails in every case, whatever the user answers.
            EXPECT_FALSE(dlg.CheckMd5());
            dlg.m_bCompletionCheck = FALSE;
            // Delivers any click that was posted, so its handler logs state 7 before Run ends.
            EXPECT_TRUE(PumpPosted());
        }));
        // Only a completion check deletes the mismatching file.
        EXPECT_EQ(c.completion == FALSE, fixtures::Sandbox::Exists(target_));
        const auto boxes = responder_.boxes();
        ASSERT_EQ(boxesBefore + (c.answer != 0 ? 1 : 0), boxes.size());
        if (c.answer != 0) {
            EXPECT_EQ(Res(IDS_MD5_MISMATCH), boxes.back().text);
            EXPECT_EQ(Res(IDS_MSGBOX_CAPTION), boxes.back().caption);
            EXPECT_EQ(static_cast<UINT>(MB_OKCANCEL), boxes.back().type);
        }
        // Only the OK answer posts a click to the main button, which logs state 7 once. Cancel
        // posts nothing.
        EXPECT_EQ(c.answer == IDOK ? 1u : 0u, Count("INFO: Current status is 7"))
            << "OK posts a click of the main button";
    }
}

// The completion as CaculateProgressPos sees it: `bytes`, at the target path, written whole.
void Complete(TestDlg& dlg, const std::string& bytes) {
    // The total size and one connection, with all of its bytes written.
    SetRecords(dlg, static_cast<DWORD>(bytes.size()), {static_cast<DWORD>(bytes.size())});
    // While downloading, a full count is what CaculateProgressPos takes as the completion.
    dlg.m_nStatus = CZELVDownloaderDlg::STATUS_DOWNLOADING;
    dlg.CaculateProgressPos();
}

TEST_F(VerificationTest, ACompletionWithAMismatchingFileDeletesItAndReportsTheFailure) {
    // Answers the mismatch question with Cancel.
    responder_.QueueBoxAnswer(IDCANCEL);
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, kUrl, 1, Md5Of("the installer"));
        sandbox_.WriteFile(target_, "four");
        Complete(dlg, "four");
        // A failed verification returns the dialog to the start-new state.
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_START_NEW, dlg.m_nStatus.load());
        // The status shows the error text at IDS_CURL_ERROR_BASE + 52.
        EXPECT_EQ(Res(IDS_CURL_ERROR_BASE + 52), dlg.Text(IDC_STATIC_STATUS));
        EXPECT_TRUE(dlg.Enabled(IDC_BUTTON_EXIT));
        EXPECT_FALSE(dlg.Enabled(IDC_BUTTON_ACTION)) << "the failure display";
    }));
    EXPECT_FALSE(fixtures::Sandbox::Exists(target_));
    const auto boxes = responder_.boxes();
    // Two boxes in order: first the mismatch question, then the failure report naming the URL.
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(Res(IDS_MD5_MISMATCH), boxes[0].text);
    EXPECT_EQ(FormatText(IDS_DOWNLOAD_FAILED, kUrl).GetString(), boxes[1].text);
    EXPECT_EQ(Res(IDS_ERROR_CAPTION), boxes[1].caption);
}

TEST_F(VerificationTest, APassingVerificationStartsTheInstallerWhenTheBoxIsTicked) {
    struct Case {
        const char* why;
        bool ticked;
        std::vector<std::string> groups;  // of a plain user
        DWORD elevatedAnswer;
        bool plainStart;
        bool elevatedStart;
    };
    // A user in sudo or wheel holds a limited token, so a ticked box starts the installer elevated
    // through the recorder instead of directly.
    const Case cases[] = {
        {"ticked", true, {}, ERROR_SUCCESS, true, false},
        {"not ticked", false, {}, ERROR_SUCCESS, false, false},
        {"ticked, a limited token", true, {"sudo"}, ERROR_SUCCESS, false, true},
        {"ticked, a limited token, the prompt refused",
         true,
         {"wheel"},
         ERROR_CANCELLED,
         false,
         true},
    };
    // A path with blanks stays one program name.
    const std::string installer = sandbox_.Path("my folder/setup file.exe");
    std::filesystem::create_directories(sandbox_.Path("my folder"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        // The case's index from the pointer difference gives each case its own marker, for example
        // ran-2 for the third case.
        const std::string marker = sandbox_.Path("ran-" + std::to_string(&c - cases));
        WriteInstaller(installer, marker);
        // uid 1000 with the case's groups.
        TestIdentity user(1000, c.groups);
        RecordingStarter starter(c.elevatedAnswer);
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            // The configured digest is the installer's own, so the check passes and only the
            // launch box and the token decide what happens.
            Prepare(dlg, kUrl, 4, Md5Of(fixtures::Sandbox::ReadFile(installer)));
            dlg.UpdateDLFullName(fixtures::Sandbox::Win(installer).c_str());
            dlg.CheckDlgButton(IDC_CHECK_LAUNCH, c.ticked ? BST_CHECKED : BST_UNCHECKED);
            EXPECT_EQ(c.ticked && c.elevatedAnswer == ERROR_SUCCESS,
                      dlg.ExecuteInstallation() != FALSE)
                << "TRUE once the installer started: a failed start keeps the dialog";
            // The verified text stays whether or not a start follows.
            EXPECT_EQ(Res(IDS_DOWNLOAD_VERIFIED), dlg.Text(IDC_STATIC_STATUS));
        }));
        if (c.plainStart) {
            EXPECT_TRUE(AppearsSoon(marker)) << "the installer ran";
            EXPECT_TRUE(Has("INFO: **LaunchCmd -- CreateProcessW "));
            EXPECT_TRUE(Has("INFO: \"" + fixtures::Sandbox::Win(installer) + "\""));
        } else {
            // A start returns once the installer runs: neither does it run nor has it run.
            EXPECT_FALSE(fixtures::ProcessRunsWith(installer));
            EXPECT_FALSE(fixtures::Sandbox::Exists(marker));
        }
        EXPECT_EQ(c.ticked, Has("INFO: +++++ OnLaunch()"));
        if (c.elevatedStart) {
            EXPECT_TRUE(Has("INFO: **LaunchCmd -- ShellExecuteEx "));
            // The elevated start gets the installer's Linux path and no arguments.
            EXPECT_EQ(std::vector<std::string>{installer}, starter.programs);
            EXPECT_EQ(0u, starter.argumentCount);
        } else {
            EXPECT_TRUE(starter.programs.empty());
        }
        EXPECT_EQ(c.ticked, Has("INFO: ---- LaunchCmd()"));
        const auto boxes = responder_.boxes();
        // A refused elevated start shows one box naming the path. A successful start shows none.
        if (c.elevatedAnswer == ERROR_SUCCESS) {
            EXPECT_EQ(boxesBefore, boxes.size());
        } else {
            ASSERT_EQ(boxesBefore + 1, boxes.size()) << "the refused start is reported";
            EXPECT_EQ(FormatText(IDS_LAUNCH_FAILED, fixtures::Sandbox::Win(installer).c_str())
                          .GetString(),
                      boxes.back().text);
        }
    }
}

// Without a configured value nothing was compared: the completion must not say it was.
TEST_F(VerificationTest, TheCompletionTextSaysWhetherTheFileWasChecked) {
    const std::string bytes = "an installer";
    struct Case {
        const char* why;
        std::string md5;
        UINT text;
    };
    const Case cases[] = {
        {"a value that matches", Md5Of(bytes), IDS_DOWNLOAD_VERIFIED},
        {"no value", "", IDS_DOWNLOAD_NOT_CHECKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, kUrl, 1, c.md5);
            dlg.CheckDlgButton(IDC_CHECK_LAUNCH, BST_UNCHECKED);
            // The file is written inside Run, just before the completion reads it.
            sandbox_.WriteFile(target_, bytes);
            Complete(dlg, bytes);
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
            EXPECT_EQ(Res(c.text), dlg.Text(IDC_STATIC_STATUS));
        }));
        // Exactly one of the two texts is logged, the other never.
        EXPECT_TRUE(Has("INFO: " + Res(c.text)));
        const UINT other =
            c.text == IDS_DOWNLOAD_VERIFIED ? IDS_DOWNLOAD_NOT_CHECKED : IDS_DOWNLOAD_VERIFIED;
        EXPECT_FALSE(Has("INFO: " + Res(other)));
        // Completion leaves the file's bytes unchanged in both cases.
        EXPECT_EQ(bytes, TargetBytes());
    }
}

// An installer that cannot be started at the completion (the launch box ticked) is reported,
// and the dialog then offers Install again, as after a click of Install that failed.
TEST_F(VerificationTest, AnInstallerThatCannotStartAtTheCompletionCanBeTriedAgain) {
    // A script that would leave a file named ran if it ever ran.
    const std::string script = "#!/bin/sh\necho started > '" + sandbox_.Path("ran") + "'\n";
    struct Case {
        const char* why;
        std::string bytes;
        mode_t mode;
        bool md5;
        UINT text;
    };
    // The first file passes the digest but cannot be run. The second has mode 0757, so others may
    // write to it, and it is refused before any start.
    const Case cases[] = {
        {"not a program", "plain words, no interpreter line\n", 0755, true, IDS_LAUNCH_FAILED},
        {"a file others may change, no value", script, 0757, false, IDS_FILE_NOT_OWN},
    };
    TestTicks ticks;
    TestIdentity user;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, kUrl, 1, c.md5 ? Md5Of(c.bytes) : "");
            dlg.CheckDlgButton(IDC_CHECK_LAUNCH, BST_CHECKED);
            sandbox_.WriteFile(target_, c.bytes);
            // Applied after WriteFile, so the case's mode is what the start sees.
            ASSERT_EQ(0, chmod(target_.c_str(), c.mode));
            Complete(dlg, c.bytes);
            EXPECT_EQ(boxesBefore + 1, responder_.boxes().size()) << "the failed start's box";
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
            // The action button offers Install again, with the exit, action, product and browse
            // controls enabled.
            EXPECT_EQ(Res(IDS_BUTTON_INSTALL), dlg.Text(IDC_BUTTON_ACTION));
            for (int id :
                 {IDC_BUTTON_EXIT, IDC_BUTTON_ACTION, IDC_COMBO_PRODUCT, IDC_BUTTON_BROWSE})
                EXPECT_TRUE(dlg.Enabled(id)) << id;
            EXPECT_TRUE(PumpPosted());
            EXPECT_FALSE(dlg.Ended()) << "the dialog stays";

            // Trying again fails the same way and shows a second box with the same text.
            dlg.OnBnClickedAction();  // Install, tried again
            EXPECT_EQ(boxesBefore + 2, responder_.boxes().size());
            EXPECT_TRUE(dlg.Enabled(IDC_BUTTON_ACTION));
        }));
        const auto boxes = responder_.boxes();
        ASSERT_EQ(boxesBefore + 2, boxes.size());
        // Both boxes name the target's Windows path in the case's text.
        for (size_t i = boxesBefore; i < boxes.size(); ++i) {
            EXPECT_EQ(FormatText(c.text, fixtures::Sandbox::Win(target_).c_str()).GetString(),
                      boxes[i].text);
        }
        // A failed start deletes nothing, and the script never ran.
        EXPECT_EQ(c.bytes, TargetBytes()) << "the file stays";
        EXPECT_FALSE(fixtures::Sandbox::Exists(sandbox_.Path("ran")));
    }
}

TEST_F(VerificationTest, OnlyALimitedTokenNeedsElevation) {
    struct Case {
        unsigned uid;
        std::vector<std::string> groups;
        bool needed;
    };
    // Only a non-root user in wheel or sudo needs elevation; uid 0 already holds the full token.
    const Case cases[] = {
        {1000, {}, false},       {1000, {"users", "staff"}, false},
        {1000, {"wheel"}, true}, {1000, {"staff", "sudo"}, true},
        {0, {"sudo"}, false},  // already the full token
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.groups) + " uid " + std::to_string(c.uid));
        ForgetLog();
        TestIdentity user(c.uid, c.groups);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            // logPath_ is set so that Lines() reads this dialog's log.
            logPath_ = dlg.OpenLog();
            EXPECT_EQ(c.needed, dlg.NeedElevation() != FALSE);
        }));
    }
}

// A start that fails is reported with the path and OnLaunch gives 0. Another user's file, or
// one that others may change, is never started: its code would run as this user.
TEST_F(VerificationTest, AStartThatFailsOrIsRefusedIsReportedWithThePath) {
    const uid_t other = 65534;
    const std::string script = "#!/bin/sh\necho started > '" + sandbox_.Path("ran") + "'\n";
    struct Case {
        const char* why;
        // An empty content means the file is not created, so the other fields are unused.
        std::string content;  // empty: no file
        mode_t mode;
        uid_t owner;
        UINT text;
        bool tried;  // LaunchCmd ran
    };
    // Only the two not-a-program cases reach LaunchCmd. A missing file, another owner, and group
    // or others' write permission are all refused before it.
    const Case cases[] = {
        {"no file", "", 0, 0, IDS_LAUNCH_FAILED, false},
        {"not a program", "plain words, no interpreter line\n", 0755, geteuid(), IDS_LAUNCH_FAILED,
         true},
        {"not a program, without the execute bit", "plain words\n", 0644, geteuid(),
         IDS_LAUNCH_FAILED, true},
        {"another user's file", script, 0755, other, IDS_FILE_NOT_OWN, false},
        {"a file that others may change", script, 0757, geteuid(), IDS_FILE_NOT_OWN, false},
        {"a file that its group may change", script, 0775, geteuid(), IDS_FILE_NOT_OWN, false},
    };
    TestIdentity user;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        std::remove(target_.c_str());
        if (!c.content.empty()) {
            sandbox_.WriteFile(target_, c.content);
            // A gid of -1 leaves the file's group unchanged, so only the owner changes.
            ASSERT_EQ(0, chown(target_.c_str(), c.owner, static_cast<gid_t>(-1)));
            ASSERT_EQ(0, chmod(target_.c_str(), c.mode));
        }
        const size_t boxesBefore = responder_.boxes().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, kUrl);
            // OnLaunch returns 0 whenever nothing was started.
            EXPECT_EQ(0, dlg.OnLaunch());
            EXPECT_TRUE(dlg.Enabled(IDC_BUTTON_EXIT));
            EXPECT_FALSE(dlg.Enabled(IDC_BUTTON_ACTION)) << "the failure box's control group";
        }));
        const auto boxes = responder_.boxes();
        ASSERT_EQ(boxesBefore + 1, boxes.size());
        EXPECT_EQ(FormatText(c.text, fixtures::Sandbox::Win(target_).c_str()).GetString(),
                  boxes.back().text);
        EXPECT_EQ(Res(IDS_ERROR_CAPTION), boxes.back().caption);
        // LaunchCmd writes its closing line only when it was actually called.
        EXPECT_EQ(c.tried, Has("INFO: ---- LaunchCmd()"));
        EXPECT_TRUE(Has("INFO: ----- OnLaunch()"));
        EXPECT_FALSE(fixtures::ProcessRunsWith(target_));
        EXPECT_FALSE(fixtures::Sandbox::Exists(sandbox_.Path("ran")));
    }

    // A null program: the refusal's line, without the closing one.
    ForgetLog();
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, kUrl);
        // LaunchCmd returns FALSE for a null program.
        EXPECT_FALSE(dlg.LaunchCmd(nullptr));
    }));
    const auto lines = Lines();
    const auto null =
        std::find(lines.begin(), lines.end(), "INFO: **LaunchCmd -- szProgram is NULL ");
    ASSERT_NE(lines.end(), null);
    // The refusal line comes directly after LaunchCmd's entry line.
    EXPECT_EQ("INFO: +++++ LaunchCmd()", *(null - 1));
    EXPECT_EQ(0u, Count("INFO: ---- LaunchCmd()"));
}

// A Linux file name may hold a quote: the installer is started by its whole name, never a
// program named by the part before the quote.
TEST_F(VerificationTest, AnInstallerWhoseNameHoldsAQuoteIsStartedWhole) {
    const std::string folder = sandbox_.Path("my folder");
    std::filesystem::create_directories(folder);
    // The name holds a blank, a double quote and an apostrophe.
    const std::string installer = folder + R"(/setup" it's.sh)";
    const std::string marker = sandbox_.Path("argv");
    // $0 is the path the script was executed by; $# counts what followed it.
    const std::string report = R"(printf '%s\n' "$0" "$#" > ')" + marker + ".tmp'";
    // The script writes to a .tmp file and then renames it, so the marker appears only with its
    // full contents.
    sandbox_.WriteFile(installer,
                       "#!/bin/sh\n" + report + " && mv '" + marker + ".tmp' '" + marker + "'\n");
    const std::string decoyRan = sandbox_.Path("decoy ran");
    // A decoy named for the part before the quote; its marker must never appear.
    WriteInstaller(folder + "/setup", decoyRan);
    TestIdentity user;
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, kUrl);
        dlg.UpdateDLFullName(fixtures::Sandbox::Win(installer).c_str());
        // OnLaunch returns 1 once the installer has started.
        EXPECT_EQ(1, dlg.OnLaunch());
    }));
    EXPECT_TRUE(AppearsSoon(marker)) << "the installer ran";
    // $0 is the whole path and $# is 0, so nothing of the name was split off as an argument.
    EXPECT_EQ(installer + "\n0\n", fixtures::Sandbox::ReadFile(marker)) << "by its path alone";
    EXPECT_TRUE(responder_.boxes().empty());
    // The logged command line wraps the Windows path in quotes and doubles the quote inside the
    // name.
    EXPECT_TRUE(Has(R"(INFO: ")" + fixtures::Sandbox::Win(folder) + R"(\setup"" it's.sh")"));
    EXPECT_FALSE(fixtures::Sandbox::Exists(decoyRan));
}

TEST_F(VerificationTest, TheStateDisplayShowsEachState) {
    const std::string bytes = "an installer";
    struct Case {
        const char* why;
        int status;
        std::string md5;
        bool file;
        int statusAfter;
        UINT caption;  // 0: unchanged
        bool productAndBrowse;
    };
    // States 0 to 3 are paused, start-new, downloading and finished. A start-new state moves to 3
    // only when the file exists and passes the check; 5 is outside the states and leaves the
    // caption as it was.
    const Case cases[] = {
        {"paused", 0, Md5Of(bytes), true, 0, IDS_BUTTON_RESUME, true},
        {"new, a passing file", 1, Md5Of(bytes), true, 3, IDS_BUTTON_INSTALL, true},
        {"new, no value, a file", 1, "", true, 3, IDS_BUTTON_INSTALL, true},
        {"new, no value, no file", 1, "", false, 1, IDS_BUTTON_START, true},
        {"new, no file", 1, Md5Of(bytes), false, 1, IDS_BUTTON_START, true},
        {"downloading", 2, Md5Of(bytes), true, 2, IDS_BUTTON_PAUSE, false},
        {"finished, a file that fails", 3, Md5Of("other"), true, 3, IDS_BUTTON_INSTALL, true},
        {"outside the states", 5, Md5Of(bytes), true, 5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        std::remove(target_.c_str());
        if (c.file)
            sandbox_.WriteFile(target_, bytes);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, kUrl, 4, c.md5);
            // Marked starting values, with all controls disabled, so every change the display
            // makes can be seen.
            dlg.SetDlgItemText(IDC_BUTTON_ACTION, "kept");
            dlg.SetDlgItemText(IDC_STATIC_STATUS, "");
            dlg.EnableControls(FALSE);
            dlg.m_nStatus = c.status;
            // SyncUIStatus returns 0 in every case.
            EXPECT_EQ(0, dlg.SyncUIStatus());
            EXPECT_EQ(c.statusAfter, dlg.m_nStatus.load());
            EXPECT_EQ(c.caption == 0 ? "kept" : Res(c.caption), dlg.Text(IDC_BUTTON_ACTION));
            EXPECT_TRUE(dlg.Enabled(IDC_BUTTON_EXIT));
            EXPECT_TRUE(dlg.Enabled(IDC_BUTTON_ACTION));
            // Product and browse stay disabled only while downloading. Exit and action are enabled
            // in every state.
            EXPECT_EQ(c.productAndBrowse, dlg.Enabled(IDC_COMBO_PRODUCT));
            EXPECT_EQ(c.productAndBrowse, dlg.Enabled(IDC_BUTTON_BROWSE));
            // The paused text appears only for state 0; otherwise the status is left empty.
            EXPECT_EQ(c.status == 0 ? Res(IDS_PAUSED) : "", dlg.Text(IDC_STATIC_STATUS));
        }));
        const auto lines = Lines();
        ASSERT_GE(lines.size(), 2u);
        // The second-to-last log line reports the state after the display.
        EXPECT_EQ("INFO: Current status is " + std::to_string(c.statusAfter),
                  lines[lines.size() - 2]);
        // Only the unknown state logs the switch line.
        EXPECT_EQ(c.status == 5, Has("INFO: Should not be here [switch case]"));
        EXPECT_EQ(c.status == 0, Has("INFO: " + Res(IDS_PAUSED)));
        // The display deletes no file, not even one that fails its check.
        EXPECT_EQ(c.file, fixtures::Sandbox::Exists(target_));
    }
}

TEST_F(VerificationTest, TheStateDisplayChecksTheFileOnTheInterfaceThreadOnly) {
    const std::string bytes = "an installer";
    sandbox_.WriteFile(target_, bytes);
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Prepare(dlg, kUrl, 4, Md5Of(bytes));
        dlg.m_nStatus = CZELVDownloaderDlg::STATUS_START_NEW;
        // The drop path's display on the worker, after a completion or a discard set state 1.
        std::thread worker([&] { dlg.SyncUIStatus(); });
        worker.join();
        // On the worker thread, the file is not checked: the state stays start-new and the button
        // reads Start, even though the file would pass.
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_START_NEW, dlg.m_nStatus.load());
        EXPECT_EQ(Res(IDS_BUTTON_START), dlg.Text(IDC_BUTTON_ACTION));
        // The same call on the interface thread checks the file and moves to finished.
        dlg.SyncUIStatus();
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
    }));
    EXPECT_EQ(1u, Count("INFO: +++++ CheckMd5()")) << "only the interface thread's display checks";
}

}  // namespace
}  // namespace apptest
