// The saved state in the registry: what a load accepts, what it refuses, and what a save
// stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dl_info.h"
#include "platform/registry/registry.h"
#include "support/app/engine_fixture.h"

namespace apptest {
namespace {

// The saved state's key under `HKEY_LOCAL_MACHINE`. Each connection has a `Connect<i>` subkey
// beneath it.
const char kProgress[] = "SOFTWARE\\Corvantis\\Downloader\\Progress";

// For example, `ConnectKey(1)` gives `kProgress` followed by `\Connect1`.
std::string ConnectKey(int i) {
    return std::string(kProgress) + "\\Connect" + std::to_string(i);
}

// By default, 1000 bytes over four connections of 250. Each pair is the start of range and the
// written bytes, and every start is i × 250.
struct Saved {
    DWORD split = 4;
    DWORD size = 1000;
    DWORD ranges = 1;
    std::vector<std::pair<DWORD, DWORD>> connections = {{0, 250}, {250, 10}, {500, 0}, {750, 250}};
};

class ProgressStoreTest : public EngineTest {
  protected:
    // The URL and proxy settings are fixed. Only the split, size, ranges and connections vary per
    // test.
    void WriteState(const Saved& saved) {
        // The load only needs the file to open; never gigabytes for a size it must refuse.
        sandbox_.WriteFile(target_, std::string(std::min<DWORD>(saved.size, 4096), 'x'));
        SavedDownload state;
        state.url = "http://127.0.0.1:9/b/setup.exe";
        state.fullName = fixtures::Sandbox::Win(target_);
        state.split = saved.split;
        state.size = saved.size;
        state.ranges = saved.ranges;
        state.connections = saved.connections;
        state.proxy = "proxy:3128";
        state.user = "user";
        state.password = "secret-password";
        WriteSavedDownload(state);
    }
    // The dialog with two products, the second one the saved download's.
    void Products(TestDlg& dlg) {
        // The saved URL `.../b/setup.exe` begins with the second product's URL, `.../b/`, and not
        // the first's. So a load that matches by prefix selects index 1. Both MD5 values are
        // empty.
        logPath_ = dlg.OpenLog();
        for (const char* url : {"http://127.0.0.1:9/a/", "http://127.0.0.1:9/b/"}) {
            dlg.m_arrProductURL.Add(url);
            dlg.m_arrProductMD5.Add("");
            dlg.m_cbProduct.AddString(url);
        }
        dlg.m_cbProduct.SetCurSel(0);
    }
};

TEST_F(ProgressStoreTest, AFittingStateLoadsWhole) {
    WriteState(Saved());
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Products(dlg);
        ASSERT_TRUE(dlg.LoadRegProgressInfo());
        EXPECT_EQ(1, dlg.m_cbProduct.GetCurSel()) << "the product of the saved URL";
        EXPECT_EQ(fixtures::Sandbox::Win(target_), dlg.m_strDLFullName.GetString());
        EXPECT_EQ("proxy:3128", std::string(dlg.m_strProxy));
        EXPECT_EQ("secret-password", std::string(dlg.m_strProxyPassword));
        EXPECT_EQ(4, dlg.m_nSplitNum.load());
        // The size is read back unchanged from the saved 1000.
        EXPECT_EQ(1000u, dlg.m_nServerFileSize);
        ASSERT_TRUE(dlg.LoadRegConnectionInfo());
        EXPECT_EQ(10u, dlg.m_pDLInfo[1].dwWrittenBytes.load());
        EXPECT_EQ(MODE_DOWNLOAD, dlg.m_pDLInfo[3].nMode);
    }));
    // The password is logged only masked, while the user name is logged as it is.
    EXPECT_TRUE(LogHas("XX = ***"));
    EXPECT_FALSE(LogHas("secret-password")) << "the password never reaches the log";
    EXPECT_TRUE(LogHas("UN = user"));
}

// 0x80000000 is 2147483648. The test expects it logged as that unsigned number, with the one
// connection's start at 0 and all of it written.
TEST_F(ProgressStoreTest, TheLargestDownloadLoadsAndLogsItsSizesUnsigned) {
    // 2 GiB over one connection, all of it written: size and count are 2^31.
    Saved saved;
    saved.split = 1;
    saved.size = 0x80000000u;
    saved.connections = {{0, 0x80000000u}};
    WriteState(saved);
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Products(dlg);
        ASSERT_TRUE(dlg.LoadRegProgressInfo());
        ASSERT_TRUE(dlg.LoadRegConnectionInfo());
    }));
    EXPECT_TRUE(LogHas("ServerFileSize = 2147483648")) << Log();
    EXPECT_TRUE(LogHas("Connect0 = start:0, written:2147483648")) << Log();
}

// An exact match wins over a product whose URL only begins the saved one, whichever comes first.
// An empty product URL begins every URL, so it loses to the exact one. With no match the selection
// stays where it was set, here 0.
TEST_F(ProgressStoreTest, TheSavedUrlSelectsItsOwnProductBeforeOneWhoseUrlBeginsIt) {
    const std::string base = "http://127.0.0.1:9/4000000.bin";
    struct Case {
        const char* why;
        std::vector<std::string> products;
        std::string saved;
        int selected;  // -1: none matches, the selection stays where it is
    };
    const Case cases[] = {
        {"the exact one after one that begins it", {base, base + "?seed=5"}, base + "?seed=5", 1},
        {"the exact one before a longer one", {base, base + "?seed=5"}, base, 0},
        {"the exact one after an empty one", {"", base + "?seed=5", base}, base, 2},
        {"only one that begins it", {"http://127.0.0.1:9/a/", base}, base + "?seed=7", 1},
        {"none matches", {"http://127.0.0.1:9/a/", base}, "http://127.0.0.1:9/x", -1},
    };
    TestTicks ticks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ForgetLog();
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        sandbox_.WriteFile(target_, "partial");
        SavedDownload saved;
        saved.url = c.saved;
        saved.fullName = fixtures::Sandbox::Win(target_);
        WriteSavedDownload(saved);
        // Answers No to the question raised by the product change below.
        responder_.QueueBoxAnswer(IDNO);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            logPath_ = dlg.OpenLog();
            for (const std::string& url : c.products) {
                dlg.m_arrProductURL.Add(url.c_str());
                dlg.m_arrProductMD5.Add("");
                dlg.m_cbProduct.AddString(url.c_str());
            }
            dlg.m_cbProduct.SetCurSel(0);
            ASSERT_TRUE(dlg.LoadRegProgressInfo());
            EXPECT_EQ(c.selected < 0 ? 0 : c.selected, dlg.m_cbProduct.GetCurSel())
                << "at the load";
            // Another product chosen while paused, and No to the question: back to the saved one.
            dlg.m_nStatus = CZELVDownloaderDlg::STATUS_PAUSED;
            // Always a product other than the matched one. When nothing matched, `selected` is −1,
            // so `chosen` is 0 and the selection is expected to stay at 0.
            const int chosen = c.selected == 0 ? 1 : 0;
            dlg.m_cbProduct.SetCurSel(chosen);
            dlg.OnSelChangeProduct();
            EXPECT_EQ(c.selected < 0 ? chosen : c.selected, dlg.m_cbProduct.GetCurSel())
                << "at a product change";
        }));
    }
}

// A split outside 1 to 12, or a size above 0x80000000, makes the progress load itself fail. A
// fault in one connection lets the progress load but fails the connection load. The 499 case is
// off from 2 × 250 = 500.
TEST_F(ProgressStoreTest, AStateThatDoesNotFitIsRefused) {
    struct Case {
        const char* why;
        Saved saved;
        bool progressLoads;
    };
    std::vector<Case> cases;
    // `s` is reset to defaults before each later case. The split cases change only the split,
    // since the second assignment of 13 overwrites the 0.
    Saved s;
    s.split = 0;
    cases.push_back({"split 0", s, false});
    s.split = 13;
    cases.push_back({"split 13", s, false});
    s = Saved();
    s.size = 0x80000001u;
    s.connections.clear();
    cases.push_back({"size beyond the largest download", s, false});
    s = Saved();
    s.connections[2].first = 499;
    cases.push_back({"a start that is not i times the chunk", s, true});
    s = Saved();
    s.connections[1].second = 251;
    cases.push_back({"more written than the range holds", s, true});
    s = Saved();
    s.connections.pop_back();
    cases.push_back({"a missing connection", s, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        WriteState(c.saved);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Products(dlg);
            const BOOL loaded = dlg.LoadRegProgressInfo();
            EXPECT_EQ(c.progressLoads, loaded != FALSE);
            if (loaded) {
                EXPECT_FALSE(dlg.LoadRegConnectionInfo());
            }
            // Even after a refusal, the split is left within 0 to 12.
            EXPECT_GE(dlg.m_nSplitNum.load(), 0);
            EXPECT_LE(dlg.m_nSplitNum.load(), 12) << "never an unusable split";
        }));
    }
}

TEST_F(ProgressStoreTest, ASavedTargetThatCannotBeOpenedLoadsNothing) {
    WriteState(Saved());
    std::remove(target_.c_str());
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Products(dlg);
        // Without an openable target nothing is taken over, not even the URL.
        EXPECT_FALSE(dlg.LoadRegProgressInfo());
        EXPECT_TRUE(dlg.m_strURL.IsEmpty());
    }));
    EXPECT_TRUE(LogHas("Can't open downloading file : "));
}

// A save writes `dwSyncedBytes`, not `dwWrittenBytes`. Record 1 has start 500, written 300 and
// synced 200, so 200 is stored. Record 0 is value-initialised by `()`, so it stores zero.
TEST_F(ProgressStoreTest, ASaveStoresOnlyWhatReachedTheDisk) {
    ASSERT_TRUE(Run([&](TestDlg& dlg) {
        Products(dlg);
        // With no records, `m_pDLInfo` is null and the save returns `FALSE`.
        EXPECT_FALSE(dlg.SaveRegConnectionInfo()) << "no records";
        dlg.m_nSplitNum = 2;
        dlg.m_pDLInfo = new DLInfo[2]();
        dlg.m_pDLInfo[1].dwStartRange = 500;
        dlg.m_pDLInfo[1].dwWrittenBytes = 300;
        dlg.m_pDLInfo[1].dwSyncedBytes = 200;
        EXPECT_TRUE(dlg.SaveRegConnectionInfo());
    }));
    DWORD start = 0, written = 0;
    ASSERT_TRUE(ReadSavedNumber(ConnectKey(1), "StartRange", &start));
    ASSERT_TRUE(ReadSavedNumber(ConnectKey(1), "WrittenBytes", &written));
    EXPECT_EQ(500u, start);
    EXPECT_EQ(200u, written) << "the count of the last flush, not the live one";
    ASSERT_TRUE(ReadSavedNumber(ConnectKey(0), "WrittenBytes", &written));
    EXPECT_EQ(0u, written);
}

// What the dialog shows of the download to come, one "name value" text each.
std::vector<std::string> Shown(TestDlg& dlg) {
    // The whole vector is compared at once, so a change to any one field fails the check and is
    // named by its prefix.
    return {
        "URL " + std::string(dlg.m_strURL),
        "path " + std::string(dlg.m_strDLFullName),
        "path shown " + dlg.Text(IDC_STATIC_PATH),
        "proxy " + std::string(dlg.m_strProxy),
        "user " + std::string(dlg.m_strProxyUser),
        "password " + std::string(dlg.m_strProxyPassword),
        "split " + std::to_string(dlg.m_nSplitNum.load()),
        "size " + std::to_string(dlg.m_nServerFileSize),
        "ranges " + std::to_string(dlg.m_bRangesByte.load()),
        "validator " + std::string(dlg.m_strRecordsValidator),
        "product " + std::to_string(dlg.m_cbProduct.GetCurSel()),
        "state " + std::to_string(dlg.m_nStatus.load()),
    };
}

// The set-up over a configuration of two products and a saved download of the second.
class SavedStateSetUpTest : public ConfiguredSetUpTest {
  protected:
    // Two products and `SN=8`, with no MD5 for either product.
    void SetUp() override {
        ConfiguredSetUpTest::SetUp();
        sandbox_.WriteFile(sandbox_.Path("DownloadCfg.ini"),
                           "[Download#1]\nProductName=A\nURL=http://127.0.0.1:9/a/setup_a.exe\n"
                           "[Download#2]\nProductName=B\nURL=http://127.0.0.1:9/b/setup_b.exe\n"
                           "[Config]\nSN=8\n");
    }
    // Differs from the configuration in product, target path, proxy and validator. Any of these
    // taken over by a load would show in `Shown`.
    SavedDownload SavedOfB() const {
        SavedDownload saved;
        saved.url = "http://127.0.0.1:9/b/setup_b.exe";
        saved.fullName = fixtures::Sandbox::Win(target_);
        saved.connections = {{0, 250}, {250, 10}, {500, 0}, {750, 250}};
        saved.proxy = "saved.proxy:8080";
        saved.user = "user";
        saved.password = "password";
        saved.validator = "\"v1\"";
        return saved;
    }
};

// A saved state that a check refuses changes nothing that the set-up shows: with the saved URL
// of another product beside the configured selection, a start would download that URL and check
// it against the selected product's MD5.
TEST_F(SavedStateSetUpTest, ARefusedStateChangesNothing) {
    // The baseline is taken before any saved state is written, so it is what the configuration
    // alone gives.
    std::vector<std::string> configured;
    ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) { configured = Shown(dlg); }));
    ASSERT_EQ("URL http://127.0.0.1:9/a/setup_a.exe", configured[0]);

    struct Case {
        const char* why;
        std::function<void(SavedDownload&)> change;
    };
    // Longer than `MAX_PATH`, so it is refused although its text is well formed.
    const std::string longPath = fixtures::Sandbox::Win(sandbox_.Path(std::string(300, 'p')));
    const Case cases[] = {
        {"split 0", [](SavedDownload& s) { s.split = 0; }},
        {"split 13", [](SavedDownload& s) { s.split = 13; }},
        {"a size beyond the largest download", [](SavedDownload& s) { s.size = 0x80000001u; }},
        {"no SplitNumber", [](SavedDownload& s) { s.omitted = {"SplitNumber"}; }},
        {"no ServerFileSize", [](SavedDownload& s) { s.omitted = {"ServerFileSize"}; }},
        {"no SupportRangesByte", [](SavedDownload& s) { s.omitted = {"SupportRangesByte"}; }},
        {"no URL", [](SavedDownload& s) { s.omitted = {"URL"}; }},
        {"no FullName", [](SavedDownload& s) { s.omitted = {"FullName"}; }},
        {"a FullName that does not open", [](SavedDownload& s) { s.fullName += ".gone"; }},
        {"a FullName beyond the path limit", [&](SavedDownload& s) { s.fullName = longPath; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The key is deleted per case, so no value left by an earlier case fills one that this
        // case omits.
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        // The default target gets 1000 bytes, so every case except the two path cases has a file
        // that opens.
        sandbox_.WriteFile(target_, std::string(1000, 'x'));
        SavedDownload saved = SavedOfB();
        c.change(saved);
        WriteSavedDownload(saved);
        ASSERT_TRUE(RunSetUp([&](TestDlg& dlg) { EXPECT_EQ(configured, Shown(dlg)); }));
        // A refused state is left in the registry.
        EXPECT_TRUE(SavedKeyExists("Progress\\Connect3")) << "kept for a later run";
    }
}

// Texts of the saved state are read whole, however long; a target path beyond the system's
// limit names no file and is refused with a message, never cut to another path.
TEST_F(ProgressStoreTest, SavedTextsAreReadWholeAtAnyLength) {
    for (const size_t length : kLongTextLengths) {
        SCOPED_TRACE(length);
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        const std::string prefix = "http://127.0.0.1:9/b/setup.exe?X-Signature=";
        SavedDownload saved;
        // The URL is padded with `'s'` to exactly `length` characters, so a read cut short would
        // no longer equal it.
        saved.url = prefix + std::string(length - prefix.size(), 's');
        saved.fullName = fixtures::Sandbox::Win(target_);
        saved.connections = Saved().connections;
        sandbox_.WriteFile(target_, std::string(1000, 'x'));
        WriteSavedDownload(saved);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            logPath_ = dlg.OpenLog();
            for (const std::string& url : {std::string("http://127.0.0.1:9/a/"), saved.url}) {
                dlg.m_arrProductURL.Add(url.c_str());
                dlg.m_arrProductMD5.Add("");
                dlg.m_cbProduct.AddString("product");
            }
            dlg.m_cbProduct.SetCurSel(0);
            ASSERT_TRUE(dlg.LoadRegProgressInfo());
            EXPECT_TRUE(saved.url == dlg.m_strURL.GetString()) << "the URL whole";
            // The product's URL is the whole saved URL, so selection 1 shows the comparison used
            // the full length.
            EXPECT_EQ(1, dlg.m_cbProduct.GetCurSel()) << "the product of exactly that URL";
        }));
    }

    // A real file at every path that this system can name: only the length refuses it.
    const auto pathOfLength = [&](size_t length) {
        // Builds a path of exactly `length` characters. While more than 200 remain, it adds a
        // folder of up to 199 `'d'`, which with its slash is at most 200 characters. A final `'f'`
        // name then fills the rest, with the `- 1` and `- 2` leaving room for the slashes.
        std::string native = sandbox_.Path("t");
        while (length - native.size() > 200)
            native += "/" + std::string(std::min<size_t>(199, length - native.size() - 2), 'd');
        native += "/" + std::string(length - native.size() - 1, 'f');
        // A real file is created only below 4096 characters. Beyond that, only the name is written
        // to the saved state.
        if (length < 4096) {
            std::filesystem::create_directories(std::filesystem::path(native).parent_path());
            sandbox_.WriteFile(native, std::string(1000, 'x'));
        }
        return native;
    };
    for (const size_t length : kLongTextLengths) {
        SCOPED_TRACE("target path of " + std::to_string(length));
        ForgetLog();
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        SavedDownload saved;
        saved.url = "http://127.0.0.1:9/b/setup.exe";
        saved.fullName = fixtures::Sandbox::Win(pathOfLength(length));
        ASSERT_EQ(length, saved.fullName.size());
        saved.connections = Saved().connections;
        WriteSavedDownload(saved);
        // Fits at 259 characters or fewer, leaving room for the terminating null within
        // `MAX_PATH`.
        const bool fits = length < MAX_PATH;
        const std::string message = FormatText(IDS_SAVED_PATH_TOO_LONG, MAX_PATH - 1).GetString();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Products(dlg);
            const CString before = dlg.m_strDLFullName;
            EXPECT_EQ(fits, dlg.LoadRegProgressInfo() != FALSE);
            // A refused path leaves the dialog's previous target unchanged.
            EXPECT_EQ(fits ? saved.fullName : std::string(before), dlg.m_strDLFullName.GetString());
            EXPECT_EQ(fits ? "" : message, dlg.Text(IDC_STATIC_STATUS));
        }));
        const auto lines = LogLines(logPath_);
        const auto has = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        // Whether or not it fits, the log holds the whole path as read.
        EXPECT_TRUE(has("INFO: FullName = " + saved.fullName)) << "named whole in the log";
        EXPECT_EQ(!fits, has("ERROR: " + message));
    }
}

// A validator of any length is read back whole, and the resume asks under it.
class SavedValidatorTest : public ServedEngineTest {};

// The first range already holds the served bytes and is saved as fully written. The three others
// hold `'x'` and are saved as empty. So the resume must send three ranged GETs, each carrying the
// validator in If-Range.
TEST_F(SavedValidatorTest, AValidatorOfAnyLengthIsSentWithTheResume) {
    TestTicks ticks;
    const DWORD chunk = kSize / 4;
    for (const size_t length : kLongTextLengths) {
        SCOPED_TRACE(length);
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis");
        // Quoted, with `length` characters in all.
        const std::string validator = "\"" + std::string(length - 2, 'v') + "\"";
        server_.AddFile("/setup.exe", bytes_, {validator, ""});
        sandbox_.WriteFile(target_, bytes_.substr(0, chunk) + std::string(kSize - chunk, 'x'));
        SavedDownload saved;
        saved.url = Url();
        saved.fullName = fixtures::Sandbox::Win(target_);
        saved.size = kSize;
        saved.connections = {{0, chunk}, {chunk, 0}, {2 * chunk, 0}, {3 * chunk, 0}};
        saved.validator = validator;
        WriteSavedDownload(saved);
        // Only requests made during this case are counted, since the server keeps those of earlier
        // lengths.
        const size_t from = server_.Requests().size();
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            Prepare(dlg, Url(), 4, Md5Of(bytes_));
            ASSERT_TRUE(dlg.LoadRegProgressInfo());
            EXPECT_TRUE(validator == dlg.m_strRecordsValidator.GetString()) << "read whole";
            dlg.m_nStatus = CZELVDownloaderDlg::STATUS_PAUSED;
            ASSERT_TRUE(dlg.LoadRegConnectionInfo());
            dlg.OnBnClickedAction();
            EXPECT_TRUE(WaitSettled(dlg));
            EXPECT_EQ(CZELVDownloaderDlg::STATUS_FINISHED, dlg.m_nStatus.load());
        }));
        const auto requests = server_.Requests();
        size_t ranged = 0;
        for (size_t i = from; i < requests.size(); ++i) {
            // Only GETs carry a range, so other requests are left out of the count.
            if (requests[i].method == "GET") {
                EXPECT_TRUE(validator == requests[i].ifRange) << "range " << requests[i].range;
                ++ranged;
            }
        }
        EXPECT_EQ(3u, ranged) << "the three unfinished ranges";
        EXPECT_TRUE(TargetBytes() == bytes_);
    }
}

}  // namespace
}  // namespace apptest
