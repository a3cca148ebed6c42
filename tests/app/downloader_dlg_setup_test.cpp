// The dialog's own set-up, run as the modal run runs it, from a configuration file in the
// working folder and with whatever an earlier run left in the registry.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/dl_info.h"
#include "platform/modules/resources.h"
#include "support/app/engine_fixture.h"
#include "support/fault_server.h"
#include "support/platform/res_builder.h"
#include "support/platform/test_seams.h"

namespace apptest {
namespace {

// One product of the configuration file. An empty `md5` leaves the MD5 line out of its section, so
// the product has no value to check against.
struct Product {
    std::string name, md5, url;
};

// The URLs' file names become the default target names, so `kUrlA` gives
// `DesktopTarget("setup_a.exe")` in the set-up cases.
const char kUrlA[] = "http://127.0.0.1:9/a/setup_a.exe";
const char kUrlB[] = "http://127.0.0.1:9/b/setup_b.exe";

class SetUpTest : public ConfiguredSetUpTest {
  protected:
    // Numbers the product sections from 1. It writes the `[Config]` section only for a non-empty
    // `sn`, and always ends with a description and one tip link. For example, two products and
    // `sn` "8" give `Download#1`, `Download#2`, `Config`, `Description` and `TipLink#1`, all
    // written to `DownloadCfg.ini` in the sandbox root, where the set-up looks for it.
    void WriteConfig(const std::vector<Product>& products, const std::string& sn = "") {
        std::string ini;
        for (size_t i = 0; i < products.size(); ++i) {
            ini += "[Download#" + std::to_string(i + 1) + "]\nProductName=" + products[i].name +
                   "\nURL=" + products[i].url + "\n";
            // An empty MD5 leaves no key at all, rather than an empty value.
            if (!products[i].md5.empty())
                ini += "MD5=" + products[i].md5 + "\n";
        }
        if (!sn.empty())
            ini += "[Config]\nSN=" + sn + "\n";
        ini += "[Description]\nDescription=Pick a product.\n";
        ini += "[TipLink#1]\nName=Before you install\nURL=http://127.0.0.1:9/tips\n";
        sandbox_.WriteFile(sandbox_.Path("DownloadCfg.ini"), ini);
    }
    // The default target path of a product: the desktop and the URL's file name.
    std::string DesktopTarget(const std::string& fileName) const {
        // Built with forward slashes. The dialog's value is compared against its `Sandbox::Win`
        // form.
        return sandbox_.home() + "/Desktop/" + fileName;
    }
    // The target of the saved download in these tests. It differs from product B's default desktop
    // path, so the dialog showing this path proves the saved state was loaded.
    std::string PathB() const { return sandbox_.Path("download/setup_b.exe"); }
    // A paused download of product B into the sandbox, of `size` bytes of `fill`.
    SavedDownload PausedB(DWORD size, std::vector<std::pair<DWORD, DWORD>> connections,
                          const std::string& url = kUrlB) {
        // The file gets `size` bytes so that the load can open it. Its content is all `'x'`, so a
        // later read shows whether any byte was rewritten or the file was deleted.
        const std::string path = PathB();
        sandbox_.WriteFile(path, std::string(size, 'x'));
        SavedDownload saved;
        saved.url = url;
        saved.fullName = fixtures::Sandbox::Win(path);
        saved.size = size;
        // Each pair is a connection's saved start of range and its written bytes.
        saved.connections = std::move(connections);
        return saved;
    }
    // Reads the log file that the dialog itself wrote during the run.
    std::vector<std::string> Lines(const TestDlg& dlg) const { return LogLines(dlg.LogPath()); }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Returns `lines.size()` for a line that is absent, so an order check needs a `Has` check
    // first.
    static size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }
    // Checks the four controls in the fixed order exit, action, product, browse.
    static void ExpectGroupEnabled(const TestDlg& dlg, bool exit, bool action, bool product,
                                   bool browse) {
        EXPECT_EQ(exit, dlg.Enabled(IDC_BUTTON_EXIT));
        EXPECT_EQ(action, dlg.Enabled(IDC_BUTTON_ACTION));
        EXPECT_EQ(product, dlg.Enabled(IDC_COMBO_PRODUCT));
        EXPECT_EQ(browse, dlg.Enabled(IDC_BUTTON_BROWSE));
    }
};

// Asks the control for its font with `WM_GETFONT` and reads it back. If `GetObjectA` fails, the
// test fails and the returned font is all zeros.
LOGFONTA FontOf(CWnd* wnd) {
    LOGFONTA lf{};
    const HFONT font = reinterpret_cast<HFONT>(wnd->SendMessage(WM_GETFONT, 0, 0));
    EXPECT_NE(0, GetObjectA(font, sizeof(lf), &lf));
    return lf;
}

// A missing `DownloadCfg.ini` must stop the set-up before the saved state is read. The saved keys
// and partial file must come through untouched, and no message box may be shown.
TEST_F(SetUpTest, WithoutAConfigurationOnlyTheExitButtonIsLeftAndNothingElseIsDone) {
    // 1000 bytes over four connections of 250 each. Only the first connection has written
    // anything.
    const SavedDownload saved = PausedB(1000, {{0, 250}, {250, 0}, {500, 0}, {750, 0}});
    WriteSavedDownload(saved);
    std::vector<std::string> lines;
    ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) {
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_START_NEW, dlg.m_nStatus.load());
        ExpectGroupEnabled(dlg, true, false, false, false);
        EXPECT_TRUE(dlg.m_strDLFullName.IsEmpty()) << "no target path";
        EXPECT_EQ("", dlg.Text(IDC_STATIC_PATH));
        EXPECT_TRUE(dlg.m_strProxy.IsEmpty()) << "the system proxy is not read";
        EXPECT_EQ(nullptr, dlg.m_pDLInfo);
        EXPECT_EQ(0u, dlg.IsDlgButtonChecked(IDC_CHECK_LAUNCH)) << "as the template has it";
        EXPECT_EQ("Can't find config file!!", dlg.Text(IDC_STATIC_STATUS)) << "the reader's own";
        lines = Lines(dlg);
    }));
    EXPECT_TRUE(responder_.boxes().empty()) << "no box, no text";
    // The absence of these entry lines shows that neither the progress load nor the UI sync ran.
    EXPECT_FALSE(Has(lines, "INFO: +++++ LoadRegProgressInfo()"));
    EXPECT_FALSE(Has(lines, "INFO: +++++ SyncUIStatus()"));
    EXPECT_TRUE(SavedKeyExists("Progress\\Connect3")) << "the saved state is kept for later";
    // The partial file keeps its 1000 `'x'` bytes, so nothing opened or truncated it.
    EXPECT_EQ(std::string(1000, 'x'), fixtures::Sandbox::ReadFile(PathB()));
}

TEST_F(SetUpTest, ANormalSetUpShowsTheStateOfTheFileAtTheDefaultPath) {
    const std::string bytes = "the installer";
    struct Case {
        const char* why;
        std::string md5;
        bool file;
        const char* sn;
        int status;
        int split;
    };
    // `SN` sets the split count: an empty value gives 4, while 8 and 12 are taken as written. The
    // 13 case expects 4, so a value above 12 falls back. A file at the default path counts as
    // finished when the product has no MD5 or the MD5 matches. A file that does not match leaves
    // the status at a new start.
    const Case cases[] = {
        {"a value and no file", Md5Of(bytes), false, "", CZELVDownloaderDlg::STATUS_START_NEW, 4},
        {"no value and no file", "", false, "8", CZELVDownloaderDlg::STATUS_START_NEW, 8},
        {"no value and a file", "", true, "8", CZELVDownloaderDlg::STATUS_FINISHED, 8},
        {"a matching file", Md5Of(bytes), true, "12", CZELVDownloaderDlg::STATUS_FINISHED, 12},
        {"a file that does not match", Md5Of("other"), true, "13",
         CZELVDownloaderDlg::STATUS_START_NEW, 4},
    };
    // Product A comes first, so it is the initial selection, and its default target is on the
    // desktop.
    const std::string target = DesktopTarget("setup_a.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The file is removed before each case, so one case's file never stands in the next.
        std::remove(target.c_str());
        if (c.file)
            sandbox_.WriteFile(target, bytes);
        WriteConfig({{"Product A", c.md5, kUrlA}, {"Product B", "", kUrlB}}, c.sn);
        ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) {
            EXPECT_EQ(c.status, dlg.m_nStatus.load());
            EXPECT_EQ(Res(c.status == CZELVDownloaderDlg::STATUS_FINISHED ? IDS_BUTTON_INSTALL
                                                                          : IDS_BUTTON_START),
                      dlg.Text(IDC_BUTTON_ACTION));
            EXPECT_EQ(c.split, dlg.m_nSplitNum.load());
            EXPECT_EQ(1u, dlg.IsDlgButtonChecked(IDC_CHECK_LAUNCH));
            ExpectGroupEnabled(dlg, true, true, true, true);
            // The working folder in Windows form with a trailing backslash.
            EXPECT_EQ(fixtures::Sandbox::Win(sandbox_.root()) + "\\", dlg.m_strCurDir.GetString());
            EXPECT_EQ(fixtures::Sandbox::Win(target), dlg.m_strDLFullName.GetString());
            EXPECT_EQ(kUrlA, std::string(dlg.m_strURL));
            EXPECT_EQ("proxy.lan:3128", std::string(dlg.ProxyForURL()));
            EXPECT_EQ(nullptr, dlg.m_pDLInfo);
        }));
        // A mismatching file is still present afterwards, so the set-up's check only reads it.
        EXPECT_EQ(c.file, fixtures::Sandbox::Exists(target)) << "an ordinary check deletes nothing";
        EXPECT_TRUE(responder_.boxes().empty()) << "and asks nothing";
    }
}

TEST_F(SetUpTest, TheSetUpMakesItsFontsAndTexts) {
    WriteConfig({{"Product A", "", kUrlA}});
    ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) {
        const LOGFONTA dialog = FontOf(&dlg);
        const LOGFONTA title = FontOf(dlg.GetDlgItem(IDC_STATIC_TITLE));
        // The title is 16 high and bold. The tips and FAQ titles are bold at the dialog's own
        // height. The two lists keep the dialog's weight but are underlined. The proxy link is
        // bold and underlined. None of the three titles is underlined.
        EXPECT_EQ(16, title.lfHeight);
        EXPECT_EQ(700, title.lfWeight);
        EXPECT_EQ(0, title.lfUnderline);
        for (int id : {IDC_STATIC_TIPS_TITLE, IDC_STATIC_FAQ_TITLE}) {
            const LOGFONTA lf = FontOf(dlg.GetDlgItem(id));
            EXPECT_EQ(700, lf.lfWeight) << id;
            EXPECT_EQ(dialog.lfHeight, lf.lfHeight) << id;
            EXPECT_EQ(0, lf.lfUnderline) << id;
        }
        for (int id : {IDC_LIST_GUIDE, IDC_LIST_FAQ}) {
            const LOGFONTA lf = FontOf(dlg.GetDlgItem(id));
            EXPECT_EQ(dialog.lfWeight, lf.lfWeight) << id;
            EXPECT_EQ(1, lf.lfUnderline) << id;
        }
        const LOGFONTA link = FontOf(dlg.GetDlgItem(IDC_STATIC_PROXY_LINK));
        EXPECT_EQ(700, link.lfWeight);
        EXPECT_EQ(1, link.lfUnderline);

        EXPECT_EQ(Res(IDS_TITLE), dlg.Text(IDC_STATIC_TITLE));
        CString caption;
        dlg.GetWindowText(caption);
        EXPECT_EQ(Res(IDS_TITLE), caption.GetString());
        EXPECT_EQ("Pick a product.", dlg.Text(IDC_STATIC_DESCRIPTION));
        EXPECT_EQ(Res(IDS_PRODUCT_LABEL), dlg.Text(IDC_STATIC_PRODUCT));
        EXPECT_EQ(Res(IDS_BUTTON_EXIT), dlg.Text(IDC_BUTTON_EXIT));
        EXPECT_EQ(Res(IDS_BUTTON_BROWSE), dlg.Text(IDC_BUTTON_BROWSE));
        EXPECT_EQ(Res(IDS_PROXY_LINK), dlg.Text(IDC_STATIC_PROXY_LINK));
        EXPECT_EQ("", dlg.Text(IDC_STATIC_STATUS));
        // The background brush is created during the set-up.
        EXPECT_NE(nullptr, dlg.m_brBkgnd.GetSafeHandle());

        // The dialog is shown and pumped until the title is visible. Only then does the hidden
        // state of the proxy link show that the set-up hid it, rather than that the window had not
        // yet been shown.
        dlg.ShowWindow(SW_SHOW);
        const HWND titleWnd = dlg.GetDlgItem(IDC_STATIC_TITLE)->m_hWnd;
        ASSERT_TRUE(platform::testing::PumpUntil(
            [&] { return platform::testing::InspectView(titleWnd).shown; }, 5000));
        EXPECT_FALSE(
            platform::testing::InspectView(dlg.GetDlgItem(IDC_STATIC_PROXY_LINK)->m_hWnd).shown)
            << "the proxy link stays hidden";
        EXPECT_TRUE(platform::testing::InspectView(dlg.m_hWnd).hasIcon);
    }));
}

// InitUIText loads every string into one text: a string that the resource library lacks, or
// that is empty, leaves the previous string's text, which its control then gets; before the
// first string the text is empty.
TEST_F(SetUpTest, AMissingOrEmptyStringGivesItsControlThePreviousText) {
    // The strings 128 to 143 form one block of the string table; null: no string table.
    const std::u16string* none = nullptr;
    // An empty string within a present string table.
    const std::u16string empty;
    const std::u16string title = u"Title", description = u"Description", start = u"Start",
                         product = u"Product", exitText = u"Exit", browse = u"Browse",
                         proxy = u"Proxy";
    // `strings` is in the order of `ids`, and `texts` in the order of `controls`. The first text
    // is also expected as the window caption.
    struct Case {
        const char* why;
        std::vector<const std::u16string*> strings;  // 139, 129, 130, 133, 137, 138, 140
        std::vector<std::string> texts;  // 1000 and the title, 1001, 1006, 1002, 1007, 1008, 1018
    };
    // Tracing "every other string empty": the title is empty and nothing came before it, so it
    // gives "". The description gives "Description", and the empty start string keeps it.
    // "Product" follows and is kept by the empty exit string. "Browse" follows and is kept by the
    // empty proxy string.
    const Case cases[] = {
        {"every string there",
         {&title, &description, &start, &product, &exitText, &browse, &proxy},
         {"Title", "Description", "Start", "Product", "Exit", "Browse", "Proxy"}},
        {"every other string empty",
         {&empty, &description, &empty, &product, &empty, &browse, &empty},
         {"", "Description", "Description", "Product", "Product", "Browse", "Browse"}},
        {"only the title",
         {&title, &empty, &empty, &empty, &empty, &empty, &empty},
         {"Title", "Title", "Title", "Title", "Title", "Title", "Title"}},
        {"no string table", {none}, {"", "", "", "", "", "", ""}},
    };
    // The index of each id lines up with the control that receives its text.
    const UINT ids[] = {IDS_TITLE,       IDS_DESCRIPTION,   IDS_BUTTON_START, IDS_PRODUCT_LABEL,
                        IDS_BUTTON_EXIT, IDS_BUTTON_BROWSE, IDS_PROXY_LINK};
    const int controls[] = {IDC_STATIC_TITLE,     IDC_STATIC_DESCRIPTION, IDC_BUTTON_ACTION,
                            IDC_STATIC_PRODUCT,   IDC_BUTTON_EXIT,        IDC_BUTTON_BROWSE,
                            IDC_STATIC_PROXY_LINK};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        resbuild::Writer res = resbuild::NewRes();
        // A null first pointer means no string table at all, so every load fails and every text
        // stays empty.
        if (c.strings[0] != nullptr) {
            // In the Windows string-table format, block n holds ids (n−1)·16 to n·16−1. So `128 /
            // 16 + 1` is block 9, which holds 128 to 143, and `ids[i] - 128` is a string's slot
            // within it. Type 6 is the string-table resource type.
            std::vector<std::u16string> block(16);
            for (size_t i = 0; i < c.strings.size(); ++i)
                block[ids[i] - 128] = *c.strings[i];
            resbuild::AddEntry(res, 6, 128 / 16 + 1, resbuild::StringBlock(block));
        }
        // The module is loaded from the built bytes and freed at the end of each case.
        const HMODULE strings = platform::LoadResourceModuleFromBytes(res.bytes());
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            // Every control starts as "stale". This shows that `InitUIText` writes each of the
            // seven controls and empties the four others below.
            for (int id : controls)
                dlg.SetDlgItemText(id, "stale");
            for (int id : {IDC_STATIC_PATH, IDC_STATIC_TIPS_TITLE, IDC_STATIC_FAQ_TITLE,
                           IDC_STATIC_STATUS}) {
                dlg.SetDlgItemText(id, "stale");
            }
            // The handle is swapped only around `InitUIText`. It is restored before the checks, so
            // later resource lookups use the fixture's own module again.
            AfxSetResourceHandle(strings);
            dlg.InitUIText();
            AfxSetResourceHandle(resources_);
            for (size_t i = 0; i < c.texts.size(); ++i)
                EXPECT_EQ(c.texts[i], dlg.Text(controls[i])) << controls[i];
            CString caption;
            dlg.GetWindowText(caption);
            EXPECT_EQ(c.texts[0], caption.GetString());
            for (int id : {IDC_STATIC_PATH, IDC_STATIC_TIPS_TITLE, IDC_STATIC_FAQ_TITLE,
                           IDC_STATIC_STATUS}) {
                EXPECT_EQ("", dlg.Text(id)) << id;
            }
        }));
        FreeLibrary(strings);
    }
}

// Written bytes are 250 + 10 + 0 + 250 = 510 of 1000. The saved URL is product B's, so the load
// selects index 1 and keeps the saved target path.
TEST_F(SetUpTest, SavedProgressWithRangesOpensPausedWithItsProgress) {
    WriteConfig({{"Product A", Md5Of("a"), kUrlA}, {"Product B", Md5Of("b"), kUrlB}});
    const SavedDownload saved = PausedB(1000, {{0, 250}, {250, 10}, {500, 0}, {750, 250}});
    WriteSavedDownload(saved);
    ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) {
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
        EXPECT_EQ(Res(IDS_BUTTON_RESUME), dlg.Text(IDC_BUTTON_ACTION));
        EXPECT_EQ(Res(IDS_PAUSED), dlg.Text(IDC_STATIC_STATUS)) << "after the progress text";
        // 510 × 100 / 1000 = 51.
        EXPECT_EQ(51, dlg.m_progress.GetPos());
        ASSERT_NE(nullptr, dlg.m_pDLInfo);
        EXPECT_EQ(10u, dlg.m_pDLInfo[1].dwWrittenBytes.load());
        EXPECT_EQ(1, dlg.m_cbProduct.GetCurSel()) << "the saved download's product";
        EXPECT_EQ(saved.fullName, dlg.m_strDLFullName.GetString());
        EXPECT_EQ(1u, dlg.IsDlgButtonChecked(IDC_CHECK_LAUNCH));
        ExpectGroupEnabled(dlg, true, true, true, true);
        const auto lines = Lines(dlg);
        // The progress line gives sizes in MiB: 510 and 1000 bytes, each divided by 1048576.
        const std::string progress =
            "INFO: " + std::string(FormatText(IDS_PROGRESS_FMT, 510 / 1048576.0, 1000 / 1048576.0));
        ASSERT_TRUE(Has(lines, progress));
        // The paused text is logged after the progress line, which is why the status control ends
        // with the paused text.
        EXPECT_LT(IndexOf(lines, progress), IndexOf(lines, "INFO: " + Res(IDS_PAUSED)));
    }));
    EXPECT_EQ(std::string(1000, 'x'), fixtures::Sandbox::ReadFile(PathB()));
    EXPECT_TRUE(SavedKeyExists("Progress\\Connect3"));
}

// With `ranges` 0 the server is recorded as refusing ranges, so a resume is impossible. The load
// then returns to a new start with file deletion, and the test expects `m_bRangesByte` set back to
// `TRUE`.
TEST_F(SetUpTest, SavedProgressWithoutRangesIsDiscarded) {
    WriteConfig({{"Product A", Md5Of("a"), kUrlA}, {"Product B", Md5Of("b"), kUrlB}});
    SavedDownload saved = PausedB(1000, {{0, 250}, {250, 10}, {500, 0}, {750, 250}});
    saved.ranges = 0;
    WriteSavedDownload(saved);
    ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) {
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_START_NEW, dlg.m_nStatus.load());
        EXPECT_EQ(TRUE, dlg.m_bRangesByte.load());
        EXPECT_EQ(nullptr, dlg.m_pDLInfo);
        EXPECT_EQ(0, dlg.m_progress.GetPos());
        EXPECT_EQ(Res(IDS_BUTTON_START), dlg.Text(IDC_BUTTON_ACTION));
        EXPECT_TRUE(Has(Lines(dlg),
                        "INFO: m_bRangesByte is false form register key, so "
                        "BackToStartNewEnv(TRUE)"));
    }));
    // The discard removed both the partial file and every saved key.
    EXPECT_FALSE(fixtures::Sandbox::Exists(PathB()));
    EXPECT_FALSE(SavedKeyExists("")) << "no saved state is left behind";
}

// Every connection has written its whole 250 bytes, so the set-up finishes the download at once.
// Product B has no MD5, so the status says the file was not checked. The launch box is ticked only
// later, so the completion saw it unticked and `OnLaunch` never ran.
TEST_F(SetUpTest, SavedProgressThatIsAlreadyCompleteFinishesBeforeTheBoxIsTicked) {
    WriteConfig({{"Product A", Md5Of("a"), kUrlA}, {"Product B", "", kUrlB}});
    WriteSavedDownload(PausedB(1000, {{0, 250}, {250, 250}, {500, 250}, {750, 250}}));
    ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) {
        EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
        EXPECT_EQ(Res(IDS_DOWNLOAD_NOT_CHECKED), dlg.Text(IDC_STATIC_STATUS)) << "B has no value";
        EXPECT_EQ(Res(IDS_BUTTON_CLOSE), dlg.Text(IDC_BUTTON_EXIT));
        EXPECT_EQ(1u, dlg.IsDlgButtonChecked(IDC_CHECK_LAUNCH)) << "ticked after the completion";
        EXPECT_FALSE(Has(Lines(dlg), "INFO: +++++ OnLaunch()"))
            << "the completion read the box as the template left it";
    }));
    EXPECT_TRUE(fixtures::Sandbox::Exists(PathB()));
    EXPECT_FALSE(SavedKeyExists(""));
}

TEST_F(SetUpTest, SavedConnectionsThatDoNotLoadRestartEveryRangeAtTheResume) {
    // With 65539 bytes, `chunk` is 16384 by integer division, so the last range is three bytes
    // longer than the others.
    constexpr DWORD kSize = 65536 + 3;
    const std::string bytes = fixtures::PatternBytes(kSize, 3);
    fixtures::FaultServer server;
    server.AddFile("/setup_b.exe", bytes);
    const std::string url = server.Url("/setup_b.exe");
    const DWORD chunk = kSize / 4;
    struct Case {
        const char* why;
        std::vector<std::pair<DWORD, DWORD>> connections;
    };
    // The first case has no key for connection 3. The second has connection 1 claiming `chunk + 1`
    // bytes, more than its range holds. Either way the progress loads but the connections do not,
    // so the records are released while the paused state and target are kept.
    const Case cases[] = {
        {"a connection key missing", {{0, chunk}, {chunk, 100}, {2 * chunk, 7}}},
        {"more written than a range holds",
         {{0, chunk}, {chunk, chunk + 1}, {2 * chunk, 0}, {3 * chunk, 0}}},
    };
    TestTicks ticks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // B's MD5 is that of the served bytes, so the completed resume passes the check only if
        // every `'x'` was replaced.
        WriteConfig({{"Product A", Md5Of("a"), kUrlA}, {"Product B", Md5Of(bytes), url}});
        const SavedDownload saved = PausedB(kSize, c.connections, url);
        WriteSavedDownload(saved);
        ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) {
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_PAUSED, dlg.m_nStatus.load());
            EXPECT_EQ(nullptr, dlg.m_pDLInfo) << "the records are released";
            EXPECT_EQ(Res(IDS_PAUSED), dlg.Text(IDC_STATIC_STATUS));
            EXPECT_EQ(Res(IDS_BUTTON_RESUME), dlg.Text(IDC_BUTTON_ACTION));
            EXPECT_EQ(0, dlg.m_progress.GetPos());
            EXPECT_EQ(saved.fullName, dlg.m_strDLFullName.GetString()) << "settings kept";
            EXPECT_TRUE(SavedKeyExists("Progress"));
            EXPECT_EQ(std::string(kSize, 'x'), fixtures::Sandbox::ReadFile(PathB())) << "file kept";

            // The resume fills every range from its start: the old bytes are all replaced.
            dlg.CheckDlgButton(IDC_CHECK_LAUNCH, BST_UNCHECKED);
            dlg.OnBnClickedAction();
            EXPECT_TRUE(WaitSettled(dlg, 60000));
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
        }));
        // Byte-for-byte equality shows that each range was fetched from its start, not from a
        // saved written count.
        EXPECT_TRUE(fixtures::Sandbox::ReadFile(PathB()) == bytes)
            << "the server's file, byte for byte";
    }
}

}  // namespace
}  // namespace apptest
