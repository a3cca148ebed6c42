/*
 * Exercises the message box path of the window layer. With the fixture's responder_ installed,
 * each box is answered from a queue filled by QueueBoxAnswer and recorded with its type, text,
 * caption, owner and whether a worker thread asked. beforeBoxAnswer runs while a box is open, so
 * tests can pump messages inside the box's loop or note which thread answers. The last test
 * removes the responder, shows real boxes and answers them from a timer tick that the box's own
 * loop dispatches.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/sync.h"
#include "platform/window/message_box.h"
#include "platform/window/messages.h"
#include "support/platform/window_test_support.h"

namespace {

using platform::MessageBoxCall;
using platform::testing::PumpPending;
using platform::testing::PumpUntil;
using wintest::RecordingDialog;
using wintest::StandardTemplate;

// Adds nothing to wintest::WindowTest; it only names the suite.
class MessageBoxTest : public wintest::WindowTest {};

TEST_F(MessageBoxTest, EveryButtonSetGivesTheAnswerChosen) {
    struct Case {
        UINT type;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO, IDNO},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNOCANCEL, IDNO},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_RETRYCANCEL, IDCANCEL},
    };
    RecordingDialog dialog;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        for (const Case& c : cases) {
            // One answer is queued per box, just before the call, so the queued answer and the
            // case stay paired: case 3 (MB_OKCANCEL) must return IDCANCEL.
            responder_.QueueBoxAnswer(c.answer);
            EXPECT_EQ(d.MessageBox("Go on?", "Question", c.type), c.answer) << c.type;
        }
        d.EndDialog(IDOK);
    });
    auto calls = responder_.boxes();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].type, cases[i].type);
        EXPECT_EQ(calls[i].text, "Go on?");
        EXPECT_EQ(calls[i].caption, "Question");
        // d.MessageBox passes the dialog's window as owner, and the call is made on the UI thread,
        // so fromWorker must be false.
        EXPECT_NE(calls[i].owner, nullptr);
        EXPECT_FALSE(calls[i].fromWorker);
    }
}

TEST_F(MessageBoxTest, TheCaptionIsUsedUnchanged) {
    struct Case {
        std::function<int()> ask;
        std::string caption;
    };
    // A CWnd with no window still goes through the CWnd::MessageBox path, which picks the caption
    // when none is given.
    CWnd none;
    const Case cases[] = {
        {[] { return MessageBoxA(nullptr, "text", "", MB_OK); }, ""},
        {[] { return MessageBoxA(nullptr, "text", "Download Error", MB_OK); }, "Download Error"},
        {[] { return MessageBoxA(nullptr, "text", nullptr, MB_OK); }, "Error"},
        {[&] { return none.MessageBox("text", ""); }, ""},
        {[&] { return none.MessageBox("text"); }, AfxGetAppName()},
    };
    // No answers are queued and the results are ignored; only the recorded captions matter. An
    // empty caption stays empty, a null one becomes "Error", and a missing CWnd caption becomes
    // AfxGetAppName().
    for (const Case& c : cases)
        c.ask();
    auto calls = responder_.boxes();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].caption, cases[i].caption) << i;
}

TEST_F(MessageBoxTest, APostedClickIsDispatchedWhileABoxIsOpen) {
    RecordingDialog dialog;
    size_t clicksWhileOpen = 0;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        // Runs while the box is open and before it is answered. Pumping here dispatches the click
        // posted below, so the count is 1 only if the box's loop lets posted messages through.
        responder_.beforeBoxAnswer = [&](const MessageBoxCall&) {
            PumpUntil([&] { return d.Count(WM_COMMAND, wintest::kButton) > 0; }, 2000);
            clicksWhileOpen = d.Count(WM_COMMAND, wintest::kButton);
        };
        // Posted before the box opens, so it is already queued when the box's loop starts.
        d.PostMessage(WM_COMMAND, MAKEWPARAM(wintest::kButton, BN_CLICKED));
        d.MessageBox("Waiting", "", MB_OK);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(clicksWhileOpen, 1u);
}

TEST_F(MessageBoxTest, AWorkersBoxIsAnsweredWhileTheUiThreadWaitsForThatWorker) {
    RecordingDialog dialog;
    int answer = 0;
    // 99 makes the zero check fail if the lambda never runs.
    size_t clicksDuringWait = 99;
    std::thread::id answeredOn;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        HWND hwnd = d.m_hWnd;
        responder_.QueueBoxAnswer(IDRETRY);
        responder_.beforeBoxAnswer = [&](const MessageBoxCall&) {
            answeredOn = std::this_thread::get_id();
            PumpPending();  // a round of the box's loop: still nothing else is dispatched
        };
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread worker([&] {
            PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(wintest::kButton, BN_CLICKED), 0);
            answer = MessageBoxA(hwnd, "The transfer dropped.", "Download Error", MB_RETRYCANCEL);
            SetEvent(done);
        });
        // The UI thread sits in a kernel wait while the worker's box is answered. answeredOn must
        // still be this thread, yet the click the worker posted first must not have been
        // dispatched.
        EXPECT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
        clicksDuringWait = d.Count(WM_COMMAND, wintest::kButton);
        worker.join();
        CloseHandle(done);
        // Only now, with the wait over, is the posted click dispatched, which gives exactly one
        // WM_COMMAND in all.
        PumpUntil([&] { return d.Count(WM_COMMAND, wintest::kButton) > 0; }, 2000);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(answer, IDRETRY);
    EXPECT_EQ(answeredOn, std::this_thread::get_id()) << "the responder runs on the UI thread";
    EXPECT_EQ(clicksDuringWait, 0u) << "posted messages wait until the kernel wait ends";
    EXPECT_EQ(dialog.Count(WM_COMMAND, wintest::kButton), 1u);
    auto calls = responder_.boxes();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].fromWorker);
    EXPECT_EQ(calls[0].caption, "Download Error");
}

// There is no dialog. The worker's box gets its answer only while this thread runs PumpUntil; 5000
// ms bounds the wait.
TEST_F(MessageBoxTest, AWorkersBoxIsShownByTheUiThreadsOwnLoop) {
    std::atomic<int> answer{0};
    responder_.QueueBoxAnswer(IDYES);
    std::thread worker([&] { answer = MessageBoxA(nullptr, "Keep it?", "", MB_YESNO); });
    EXPECT_TRUE(PumpUntil([&] { return answer.load() != 0; }, 5000));
    worker.join();
    EXPECT_EQ(answer.load(), IDYES);
}

TEST_F(MessageBoxTest, TheRealBoxHasTheGivenTitleButtonsAndNoIcon) {
    // Removes the responder so real boxes appear; it is put back after RunWith, before any ASSERT
    // can return early.
    platform::testing::InstallResponder(nullptr);
    struct Case {
        const char* caption;
        UINT type;
        int press;
        size_t buttons;
        bool icon;
    };
    const Case cases[] = {
        {"", MB_YESNO, IDNO, 2, false},
        {"Setup", MB_RETRYCANCEL, IDRETRY, 2, false},
        {"Setup", MB_OK | MB_ICONEXCLAMATION, IDOK, 1, true},
    };
    RecordingDialog dialog;
    std::vector<platform::testing::ShownBox> seen;
    // Timer 9 fires inside the box's loop. If the box is not up yet the timer keeps running. Once
    // the box is found, the timer is killed and the box recorded, and the button is pressed for
    // case seen.size() - 1, e.g. IDNO for the first box.
    dialog.onTimer = [&](RecordingDialog& d, UINT_PTR id) {
        if (id != 9)
            return;
        platform::testing::ShownBox box = platform::testing::FindShownMessageBox();
        if (!box.found)
            return;
        d.KillTimer(9);
        seen.push_back(box);
        platform::testing::AnswerShownMessageBox(cases[seen.size() - 1].press);
    };
    std::vector<int> answers;
    RunWith(dialog, StandardTemplate(), [&](RecordingDialog& d) {
        for (const Case& c : cases) {
            // Re-armed for each case, because the handler kills the timer after answering.
            d.SetTimer(9, 20);  // answered from a tick dispatched inside the box's loop
            answers.push_back(d.MessageBox("Body text", c.caption, c.type));
        }
        d.EndDialog(IDOK);
    });
    platform::testing::InstallResponder(&responder_);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].title, cases[i].caption) << i;
        EXPECT_EQ(seen[i].text, "Body text");
        // MB_YESNO and MB_RETRYCANCEL give two buttons and MB_OK gives one; only the case with
        // MB_ICONEXCLAMATION should show an icon.
        EXPECT_EQ(seen[i].buttons.size(), cases[i].buttons) << i;
        EXPECT_EQ(seen[i].hasIcon, cases[i].icon) << i;
        EXPECT_EQ(answers[i], cases[i].press) << i;
    }
}

}  // namespace
