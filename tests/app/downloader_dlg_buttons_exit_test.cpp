// The exit's question promises to keep a download only while the store holds its progress:
// after a save that another program's hold on the store refused, it says that the download
// cannot be resumed from there, and the log says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "platform/registry/registry.h"
#include "support/app/engine_fixture.h"
#include "support/platform/test_seams.h"

namespace apptest {
namespace {

class ExitQuestionTest : public ServedEngineTest {};

TEST_F(ExitQuestionTest, PromisesToKeepTheDownloadOnlyWhileItsProgressIsSaved) {
    using platform::testing::PumpUntil;
    using platform::testing::RegistryHold;
    server_.AddFault("/setup.exe", fixtures::Fault::RateLimit(64 * 1024));
    const std::string reason = "ERROR: The progress was not saved: another program holds the store";
    struct Case {
        const char* why;
        bool heldAtPause;  // an earlier pause was refused; the store is free again at the exit
        bool heldAtExit;   // the exit's own pause is refused
        UINT question;
    };
    const Case cases[] = {
        {"a working store", false, false, IDS_ASK_KEEP_DOWNLOAD},
        {"a store held as the exit pauses", false, true, IDS_ASK_EXIT_UNSAVED},
        {"a store held at an earlier pause: the exit saves again", true, false,
         IDS_ASK_KEEP_DOWNLOAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        std::remove(target_.c_str());
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        const size_t boxesBefore = responder_.boxes().size();
        responder_.QueueBoxAnswer(IDYES);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Start(dlg);
            ASSERT_TRUE(PumpUntil([&] { return Written(dlg) > 0; }, 20000));
            std::optional<RegistryHold> hold;
            if (c.heldAtPause) {
                hold.emplace();
                dlg.OnBnClickedAction();  // Pause
                hold.reset();
            }
            if (c.heldAtExit)
                hold.emplace();
            dlg.OnExit();
            EXPECT_TRUE(PumpUntil([&] { return dlg.Ended(); }, 20000)) << "Yes exits";
        }));
        const auto boxes = responder_.boxes();
        ASSERT_EQ(boxesBefore + 1, boxes.size());
        EXPECT_EQ(Res(c.question), boxes.back().text);
        EXPECT_EQ(static_cast<UINT>(MB_YESNOCANCEL), boxes.back().type);
        EXPECT_EQ(!c.heldAtExit, SavedKeyExists("Progress\\Connect0"));
        EXPECT_EQ(c.heldAtPause || c.heldAtExit, LogHas(reason)) << Log();
        EXPECT_TRUE(fixtures::Sandbox::Exists(target_)) << "Yes leaves the file";
    }
}

}  // namespace
}  // namespace apptest
