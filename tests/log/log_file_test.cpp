/*
 * Checks, through the bytes left on disk, how CLogFile opens, writes and closes its log.
 * InitLogFile first tries Download.log in the Windows folder's Temp/ZELV_Debug. When that is
 * unusable, or reached through a link, it falls back to a ZELV_Debug folder in the temporary
 * folder, and reports the chosen folder in its CString argument. WriteLog lines reach the file at
 * once, while WriteLogFormat lines wait for the next WriteLog, Flush or Close. Each test runs
 * inside a sandbox fixture that relocates the Windows, temporary and state folders. Test seams fix
 * the clock and the local-time conversion, and whole files are matched against regexes built from
 * the banner and the stamp pattern.
 */
#include "log/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/path.h"
#include "platform/fs/folders.h"
#include "platform/kernel/systime.h"
#include "support/platform/test_seams.h"
#include "support/sandbox.h"

namespace {

// Written at every successful open. Lines splits it into three empty lines and the banner line, so
// a log's first written line is always at index 4.
const char kBanner[] = "\r\n\r\n\r\n***** Downloader Log Start *****\r\n";
// Regex for the stamp before each line: month/day hour:minute:second and a tab, with no year, e.g.
// "11/14 22:13:20\t". Months run 01–12, days 01–31 and hours 00–23.
const char kStamp[] =
    "(?:0[1-9]|1[0-2])/(?:0[1-9]|[12][0-9]|3[01]) (?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\t";

// Gives the tests the owner InitLogFile stored.
class LogWithOwner : public CLogFile {
  public:
    // Reads the protected m_pOwner so a test can see what InitLogFile stored.
    CWnd* owner() const { return m_pOwner; }
};

class LogFileTest : public fixtures::SandboxTest {
  protected:
    // Resets both time seams so a fixed clock or conversion from one test cannot change the stamps
    // of the next.
    void TearDown() override {
        platform::testing::SetCurrentTimeFunction(nullptr);
        platform::testing::SetLocalTimeFunction(nullptr);
    }

  public:
    // Backslashed form, compared directly with the folder InitLogFile reports. A length of 0 or of
    // MAX_PATH or more would mean failure or truncation.
    static std::string WindowsFolderOf() {
        char folder[MAX_PATH] = "";
        const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
        EXPECT_GT(length, 0u);
        EXPECT_LT(length, static_cast<UINT>(MAX_PATH));
        return folder;
    }
    // The result ends in a separator, which is why TempLog adds none and the expected fall-back
    // folder shows two backslashes in a row.
    static std::string TempPathOf() {
        char folder[MAX_PATH] = "";
        const DWORD length = GetTempPathA(MAX_PATH, folder);
        EXPECT_GT(length, 0u);
        return folder;
    }
    // Native paths of the log in each of its two folders.
    std::string WindowsLog() const {
        // Native (slash) path of the log the program should open first, used to read it back.
        return platform::ToNativePath(WindowsFolderOf().c_str()) + "/Temp/ZELV_Debug/Download.log";
    }
    std::string TempLog() const {
        // Native path of the fall-back log; TempPathOf already ends in a separator.
        return platform::ToNativePath(TempPathOf().c_str()) + "ZELV_Debug/Download.log";
    }

    static std::string Read(const std::string& path) { return fixtures::Sandbox::ReadFile(path); }

    // Every file under a folder with its bytes.
    static std::map<std::string, std::string> Snapshot(const std::string& root) {
        // Maps each regular file under root to its bytes. Comparing two snapshots catches any file
        // written, created, truncated or removed.
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                files[entry.path().string()] = Read(entry.path().string());
            }
        }
        return files;
    }
    // Makes a plain file stand where the log's folder would be created.
    void BlockFolder(const std::string& folder) const {
        // A plain file where the folder should be makes creating that folder fail, which forces
        // InitLogFile onto its next choice.
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
        sandbox_.WriteFile(folder, "not a folder");
    }
};

// Splits bytes into lines at CR LF; trailing text without CR LF is kept as the last line.
std::vector<std::string> Lines(const std::string& bytes) {
    // "a\r\nb" gives {"a", "b"} and "a\r\n" gives {"a"}. The banner gives three empty lines and
    // its own line.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    if (start < bytes.size()) {
        lines.push_back(bytes.substr(start));
    }
    return lines;
}

std::string Escaped(const std::string& text) {
    // Backslashes every regex metacharacter ($& is the whole match), so "*****" becomes
    // "\*\*\*\*\*". CR and LF pass through and match themselves.
    static const std::regex metacharacters(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, metacharacters, R"(\$&)");
}

TEST_F(LogFileTest, FirstRunCreatesTheLogInTheWindowsFolderWithTheBanner) {
    int ownerStandIn = 0;
    CWnd* owner = reinterpret_cast<CWnd*>(&ownerStandIn);
    LogWithOwner log;
    EXPECT_EQ(log.owner(), nullptr);
    CString dir("left over");
    // Starts non-empty to show InitLogFile replaces the folder string rather than appending to it.
    log.InitLogFile(owner, dir);

    EXPECT_EQ(log.owner(), owner);
    EXPECT_STREQ(dir, (WindowsFolderOf() + "\\Temp\\ZELV_Debug\\").c_str());
    // Both logs must lie inside the sandbox, so the test never touches the machine's real folders.
    EXPECT_EQ(WindowsLog().rfind(sandbox_.state(), 0), 0u) << WindowsLog();
    EXPECT_EQ(TempLog().rfind(sandbox_.temp(), 0), 0u) << TempLog();
    // The banner waits in the stream's buffer until the first flush.
    EXPECT_EQ(Read(WindowsLog()), "");
    log.Close();
    EXPECT_EQ(Read(WindowsLog()), kBanner);
    // With the Windows folder usable, no fall-back log is made at all.
    EXPECT_FALSE(fixtures::Sandbox::Exists(TempLog()));
}

struct LineCase {
    const char* name;
    int level;
    const char* text;
    const char* written;  // what follows the stamp on disk
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class LogLineTest : public LogFileTest, public ::testing::WithParamInterface<LineCase> {};

// Each line is on disk when WriteLog returns, so the file is read before Close.
TEST_P(LogLineTest, WriteLogPutsStampPrefixAndTextOnDisk) {
    const LineCase& c = GetParam();
    CLogFile log;
    CString dir;
    log.InitLogFile(nullptr, dir);
    // The file is read before Close, so this checks that WriteLog itself wrote the line.
    log.WriteLog(c.text, TRUE, c.level);

    const std::string bytes = Read(WindowsLog());
    // regex_match needs the whole file to be banner, one stamp and the expected text, so any extra
    // byte fails the case.
    const std::regex expected(Escaped(kBanner) + kStamp + Escaped(c.written));
    EXPECT_TRUE(std::regex_match(bytes, expected)) << bytes;
}

// Newlines become CR LF, empty lines included. Percent signs are written as given rather than
// treated as a format. Levels outside the three known ones get no prefix. The fatal prefix has no
// space after its colon.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineTest,
    ::testing::Values(LineCase{"info", LOG_INFO, "Start download", "INFO: Start download\r\n"},
                      LineCase{"error", LOG_ERROR, "Connect failed", "ERROR: Connect failed\r\n"},
                      LineCase{"fatal", LOG_FATAL, "Can't find config file!!",
                               "FATAL ERROR:Can't find config file!!\r\n"},
                      LineCase{"empty", LOG_INFO, "", "INFO: \r\n"},
                      LineCase{"newlines", LOG_ERROR, "first\nsecond\n\nlast",
                               "ERROR: first\r\nsecond\r\n\r\nlast\r\n"},
                      LineCase{"percent", LOG_INFO, "100% of %s %d %n",
                               "INFO: 100% of %s %d %n\r\n"},
                      LineCase{"level below", -1, "odd", "odd\r\n"},
                      LineCase{"level above", 3, "odd", "odd\r\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) {
        std::string name = info.param.name;
        // Spaces are replaced because gtest parameter names may hold only letters, digits and
        // underscores.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// The conversions the stamp test installs: one that knows only the test clock's moment, and
// one that always fails.
struct tm* ConvertTheTestMoment(const time_t* time, struct tm* out) {
    // Only the fixed clock value converts, through gmtime, so the stamp does not depend on the
    // machine's time zone and reads 11/14 22:13:20. A second, different clock reading would come
    // out in the failure form and show up.
    return *time == 1700000000 ? gmtime_r(time, out) : nullptr;
}

struct tm* FailToConvert(const time_t*, struct tm*) {
    // Makes every conversion fail, so the test sees the stamp the log writes without a broken-down
    // time.
    return nullptr;
}

TEST_F(LogFileTest, StampIsTheLocalTimeOfOneClockReading) {
    struct Case {
        const char* name;
        platform::testing::LocalTimeFunction convert;
        const char* stamp;
    };
    // When conversion fails, the expected stamp shows 00 for month and day and -1 for each time
    // field.
    const Case cases[] = {
        {"converted", ConvertTheTestMoment, "11/14 22:13:20\t"},
        {"conversion fails", FailToConvert, "00/00 -1:-1:-1\t"},
    };
    platform::testing::SetCurrentTimeFunction([]() -> time_t { return 1700000000; });
    for (const Case& c : cases) {
        // A fresh sandbox per case, so each read shows only this case's banner and two lines.
        fixtures::Sandbox sandbox;
        platform::testing::SetLocalTimeFunction(c.convert);
        CLogFile log;
        CString dir;
        log.InitLogFile(nullptr, dir);
        log.WriteLog("by WriteLog", FALSE, LOG_INFO);
        // The format line reaches the file at Close, and must carry the same stamp form as
        // WriteLog's line.
        log.WriteLogFormat(LOG_FATAL, "by %s", "WriteLogFormat");
        log.Close();
        EXPECT_EQ(Read(WindowsLog()), std::string(kBanner) + c.stamp + "INFO: by WriteLog\r\n" +
                                          c.stamp + "FATAL ERROR:by WriteLogFormat\r\n")
            << c.name;
    }
}

TEST_F(LogFileTest, WriteLogFormatLineWaitsForTheNextFlush) {
    struct Case {
        const char* name;
        void (*flush)(CLogFile& log);
        const char* flushedLine;  // what the flushing call adds after the format line
    };
    const Case cases[] = {
        {"next WriteLog", [](CLogFile& log) { log.WriteLog("next", FALSE, LOG_INFO); },
         "INFO: next"},
        {"Close", [](CLogFile& log) { log.Close(); }, nullptr},
        {"Flush", [](CLogFile& log) { log.Flush(); }, nullptr},
    };
    for (const Case& c : cases) {
        fixtures::Sandbox sandbox;
        CLogFile log;
        CString dir;
        log.InitLogFile(nullptr, dir);
        log.WriteLog("before", FALSE, LOG_INFO);
        log.WriteLogFormat(LOG_FATAL, "proxy %s refused: %d%%", "10.0.0.1:3128", 407);
        const std::string beforeFlush = Read(WindowsLog());
        // The format line is still buffered, while "before" is already on disk.
        EXPECT_EQ(beforeFlush.find("proxy"), std::string::npos) << c.name;

        c.flush(log);
        const std::vector<std::string> lines = Lines(Read(WindowsLog()));
        ASSERT_EQ(lines.size(), c.flushedLine ? 7u : 6u) << c.name;
        EXPECT_TRUE(std::regex_match(
            lines[5], std::regex(std::string(kStamp) +
                                 "FATAL ERROR:proxy 10\\.0\\.0\\.1:3128 refused: 407%")))
            << c.name << ": " << lines[5];
        if (c.flushedLine != nullptr) {
            EXPECT_TRUE(std::regex_match(lines[6], std::regex(kStamp + std::string(c.flushedLine))))
                << c.name << ": " << lines[6];
        }
    }
}

TEST_F(LogFileTest, LaterRunsAppendBannerAndLinesToTheWindowsFolderLog) {
    std::string previous;
    // Each run reopens the same file: its earlier bytes must stay first and unchanged, with a new
    // banner and line after them.
    for (int run = 1; run <= 3; ++run) {
        CLogFile log;
        CString dir;
        log.InitLogFile(nullptr, dir);
        // '0' + run gives the characters '1' to '3'.
        log.WriteLog(CString("last line of run ") + static_cast<char>('0' + run), FALSE, LOG_INFO);
        log.Close();

        const std::string now = Read(WindowsLog());
        ASSERT_EQ(now.compare(0, previous.size(), previous), 0) << "run " << run;
        const std::regex added(Escaped(kBanner) + kStamp + "INFO: last line of run " +
                               std::to_string(run) + "\r\n");
        EXPECT_TRUE(std::regex_match(now.substr(previous.size()), added)) << now;
        previous = now;
    }
}

TEST_F(LogFileTest, UnusableWindowsFolderLogFallsBackToAnEmptyLogInTheTempFolder) {
    struct Case {
        const char* name;
        bool readOnly;  // else another open holds it
    };
    for (const Case& c : {Case{"read-only", true}, Case{"held", false}}) {
        fixtures::Sandbox sandbox;
        std::filesystem::create_directories(std::filesystem::path(WindowsLog()).parent_path());
        std::filesystem::create_directories(std::filesystem::path(TempLog()).parent_path());
        // The temporary folder already holds a log from an earlier run, to show that the fall-back
        // log starts over rather than appending.
        sandbox.WriteFile(WindowsLog(), "kept\r\n");
        sandbox.WriteFile(TempLog(), "stale log of an earlier run\r\n");
        CFile holder;
        if (c.readOnly) {
            // Mode 0444 makes the open for writing fail for this user.
            ASSERT_EQ(chmod(WindowsLog().c_str(), 0444), 0);
        } else {
            // A second open of the same file, kept for the whole run, is enough to make the log's
            // own open fail.
            ASSERT_TRUE(holder.Open(fixtures::Sandbox::Win(WindowsLog()).c_str(), CFile::modeRead));
        }

        CLogFile log;
        CString dir;
        log.InitLogFile(nullptr, dir);
        EXPECT_STREQ(dir, (TempPathOf() + "\\ZELV_Debug\\").c_str()) << c.name;
        // The doubled separator between the temp path and ZELV_Debug is kept in the reported
        // folder.
        EXPECT_NE(std::string(dir).find("\\\\ZELV_Debug\\"), std::string::npos) << dir;
        log.WriteLog("here", FALSE, LOG_ERROR);
        log.Close();
        holder.Close();

        // The unusable log keeps its bytes, and the fall-back log holds only the new banner and
        // line.
        EXPECT_EQ(Read(WindowsLog()), "kept\r\n") << c.name;
        EXPECT_TRUE(std::regex_match(Read(TempLog()),
                                     std::regex(Escaped(kBanner) + kStamp + "ERROR: here\r\n")))
            << c.name << ": " << Read(TempLog());
    }
}

// The temporary folder that every user shares: another user (65534) has made the log's folder
// there with a link to a file of this user's and a named pipe beside it. The fall-back log
// lies in a folder of this user's instead, and neither is touched.
TEST_F(LogFileTest, FallBackLogNeverLiesInAFolderThatOthersShare) {
    // Mode 01777, like the system temporary folder, lets any user create entries there.
    const std::string shared = fixtures::Sandbox::Folder(sandbox_.Path("shared"), 01777, 0);
    const std::string planted = fixtures::Sandbox::Folder(shared + "/ZELV_Debug", 0777, 65534);
    const std::string victim = sandbox_.home() + "/.profile";
    sandbox_.WriteFile(victim, "export PATH\n");
    // The planted log is a link to a file of this user's, owned by the other user through lchown,
    // so opening or chmod-ing it would reach .profile.
    ASSERT_EQ(symlink(victim.c_str(), (planted + "/Download.log").c_str()), 0);
    ASSERT_EQ(lchown((planted + "/Download.log").c_str(), 65534, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(mkfifo((planted + "/pipe").c_str(), 0666), 0);
    // The temporary folder now resolves to the shared one, and blocking the Windows folder forces
    // the fall-back.
    setenv("TMPDIR", shared.c_str(), 1);
    BlockFolder(std::filesystem::path(WindowsLog()).parent_path());

    CLogFile log;
    CString dir;
    log.InitLogFile(nullptr, dir);
    log.WriteLog("here", FALSE, LOG_INFO);
    log.Close();

    const std::string folder = platform::ToNativePath(dir);
    // The reported folder must not lie under the shared folder, must belong to the effective user
    // and must hold the log.
    EXPECT_NE(folder.rfind(shared, 0), 0u) << folder;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(std::regex_match(Read(folder + "Download.log"),
                                 std::regex(Escaped(kBanner) + kStamp + "INFO: here\r\n")));
    EXPECT_EQ(Read(victim), "export PATH\n");
}

// However the home or the state folder's base is reached, through links of the user's system
// or not, the log lies in the Windows folder, in the folders the links lead to.
TEST_F(LogFileTest, TheLogLiesInTheWindowsFolderHoweverTheStateFolderIsReached) {
    using Reach = fixtures::Sandbox::Reach;
    // The reported folder keeps its Windows form. The file is looked for under the canonical state
    // folder, so whatever links lead there are resolved first.
    for (const Reach reach : {Reach::kPlain, Reach::kHomeThroughLink, Reach::kStateThroughLink}) {
        SCOPED_TRACE(fixtures::NameOf(reach));
        fixtures::Sandbox sandbox(reach);
        CLogFile log;
        CString dir;
        log.InitLogFile(nullptr, dir);
        log.WriteLog("here", FALSE, LOG_INFO);
        log.Close();
        EXPECT_STREQ(dir, (WindowsFolderOf() + "\\Temp\\ZELV_Debug\\").c_str());
        const std::string real = std::filesystem::canonical(sandbox.state()).string() +
                                 "/ZELVDownloader/Windows/Temp/ZELV_Debug/Download.log";
        EXPECT_TRUE(
            std::regex_match(Read(real), std::regex(Escaped(kBanner) + kStamp + "INFO: here\r\n")))
            << real;
    }
}

// A link in the place of the log, or of a folder the program makes for it, is never written
// through: what it names stays as it was, and the log falls back to the temporary folder's.
// With a link in the place of that one too, the run has no log.
TEST_F(LogFileTest, ALinkInThePlaceOfTheLogOrItsFoldersIsNeverWrittenThrough) {
    struct Case {
        const char* what;
        std::vector<std::string> links;  // below the state folder's base, or "temp/..."
        const char* named;               // in the user's folder
        bool logs;
    };
    const std::string windows = "ZELVDownloader/Windows";
    const Case cases[] = {
        {"the log", {windows + "/Temp/ZELV_Debug/Download.log"}, "notes", true},
        {"its folder", {windows + "/Temp/ZELV_Debug"}, "", true},
        {"the Windows folder's Temp", {windows + "/Temp"}, "", true},
        {"the Windows folder", {windows}, "", true},
        {"both logs",
         {windows + "/Temp/ZELV_Debug/Download.log", "temp/ZELV_Debug/Download.log"},
         "notes",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::Sandbox sandbox;
        const std::string mine = sandbox.Path("mine");
        // Whichever link is followed, an open through it would find a log here.
        for (const char* folder : {"", "/ZELV_Debug", "/Temp/ZELV_Debug"}) {
            std::filesystem::create_directories(mine + folder);
            sandbox.WriteFile(mine + folder + "/Download.log", "a log of the user's");
        }
        sandbox.WriteFile(mine + "/notes", "precious");
        // The link points at mine, or at mine/notes when named is set.
        const std::string target = mine + (*c.named != '\0' ? "/" + std::string(c.named) : "");
        for (const std::string& link : c.links) {
            // "temp/ZELV_Debug/Download.log" keeps its leading slash after substr(4) and becomes
            // the temp root plus "/ZELV_Debug/Download.log".
            const std::string path = link.rfind("temp/", 0) == 0 ? sandbox.temp() + link.substr(4)
                                                                 : sandbox.state() + "/" + link;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        }
        const auto before = Snapshot(mine);

        CLogFile log;
        CString dir;
        log.InitLogFile(nullptr, dir);
        log.WriteLog("here", FALSE, LOG_INFO);
        log.Close();

        EXPECT_EQ(Snapshot(mine), before) << "what a link names is left as it was";
        EXPECT_STREQ(dir, (TempPathOf() + "\\ZELV_Debug\\").c_str());
        // In the last case the temp log is itself a link to notes, so reading it yields "precious"
        // and nothing matches.
        EXPECT_EQ(c.logs, std::regex_match(Read(TempLog()), std::regex(Escaped(kBanner) + kStamp +
                                                                       "INFO: here\r\n")));
    }
}

// The log holds URLs and the proxy user: its folder is the user's alone and so is the log,
// in the Windows folder and in a temporary folder of the user's own that others may read,
// whatever the umask.
TEST_F(LogFileTest, TheLogAndItsFolderAreTheUsersAloneWhereverTheLogFalls) {
    struct Case {
        const char* name;
        bool fallBack;
        mode_t mask;
    };
    const Case cases[] = {{"Windows folder", false, 022},
                          {"Windows folder, no umask", false, 0},
                          {"temporary folder that others read", true, 022},
                          {"temporary folder that others read, no umask", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::Sandbox sandbox;
        if (c.fallBack) {
            // Mode 0755 and owned by this user: readable by others but writable only by its owner.
            const std::string temp =
                fixtures::Sandbox::Folder(sandbox.Path("open-tmp"), 0755, geteuid());
            setenv("TMPDIR", temp.c_str(), 1);
            BlockFolder(std::filesystem::path(WindowsLog()).parent_path());
        }
        // The umask is set only around InitLogFile, which creates the folder and the file.
        const mode_t saved = umask(c.mask);
        CLogFile log;
        CString dir;
        log.InitLogFile(nullptr, dir);
        umask(saved);
        log.WriteLog("here", FALSE, LOG_INFO);
        log.Close();

        const std::string folder = platform::ToNativePath(dir);
        // The reported folder must really hold the log expected for this case, whichever path
        // reaches it.
        EXPECT_TRUE(std::filesystem::equivalent(c.fallBack ? TempLog() : WindowsLog(),
                                                folder + "Download.log"))
            << folder;
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        // 0700 and 0600 under both umask 022 and 0, so the modes are set explicitly rather than
        // left to the umask.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        ASSERT_EQ(stat((folder + "Download.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A log never opened, one whose folders both failed, and a closed one: writes reach no file.
TEST_F(LogFileTest, WritesWithoutAnOpenLogChangeNoFile) {
    struct Case {
        const char* name;
        void (*prepare)(LogFileTest& test, CLogFile& log);
    };
    const Case cases[] = {
        {"never initialised", [](LogFileTest&, CLogFile&) {}},
        {"both folders unusable",
         [](LogFileTest& test, CLogFile& log) {
             test.BlockFolder(std::filesystem::path(test.WindowsLog()).parent_path());
             test.BlockFolder(std::filesystem::path(test.TempLog()).parent_path());
             CString dir;
             log.InitLogFile(nullptr, dir);
             // With both folders blocked, the reported folder is still the temporary one.
             EXPECT_STREQ(dir, (TempPathOf() + "\\ZELV_Debug\\").c_str());
         }},
        {"closed",
         [](LogFileTest&, CLogFile& log) {
             CString dir;
             log.InitLogFile(nullptr, dir);
             log.WriteLog("!!!!!  WM_CLOSE  !!!!!", FALSE, LOG_INFO);
             log.Close();
         }},
    };
    for (const Case& c : cases) {
        fixtures::Sandbox sandbox;
        CLogFile log;
        c.prepare(*this, log);
        // Taken after prepare, so only the writes below are checked.
        const auto before = Snapshot(sandbox.root());
        log.WriteLog("lost", TRUE, LOG_ERROR);
        log.WriteLogFormat(LOG_FATAL, "lost %d", 2);
        log.Close();
        log.WriteLog("lost again", FALSE, LOG_INFO);
        EXPECT_EQ(Snapshot(sandbox.root()), before) << c.name;
        // No fall-back log is created by any of the writes.
        EXPECT_FALSE(fixtures::Sandbox::Exists(TempLog())) << c.name;
    }
}

TEST_F(LogFileTest, LinesFromTwoThreadsArriveWhole) {
    const int kLines = 5000;
    CLogFile log;
    CString dir;
    log.InitLogFile(nullptr, dir);

    std::atomic<int> ready{0};
    auto writer = [&](char name) {
        // Both threads spin until each has started, so their writes overlap as much as possible.
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        // Both writers alternate so that both prefix tables are first used by both threads.
        for (int i = 0; i < kLines; ++i) {
            if (i % 2 == 0) {
                log.WriteLogFormat(LOG_ERROR,
                                   "thread %c line %d of a line long enough to cross "
                                   "a stream buffer boundary now and then",
                                   name, i);
            } else {
                CString text;
                text.Format(
                    "thread %c line %d of a line long enough to cross a stream buffer "
                    "boundary now and then",
                    name, i);
                log.WriteLog(text, FALSE, LOG_ERROR);
            }
        }
    };
    std::thread a(writer, 'A');
    std::thread b(writer, 'B');
    a.join();
    b.join();
    log.Close();

    const std::vector<std::string> lines = Lines(Read(WindowsLog()));
    // Four banner lines plus 5000 lines from each thread.
    ASSERT_EQ(lines.size(), 4u + 2 * kLines);
    const std::regex line(std::string(kStamp) +
                          "ERROR: thread ([AB]) line ([0-9]+) of a line long enough to cross a "
                          "stream buffer boundary now and then");
    std::map<char, int> next{{'A', 0}, {'B', 0}};
    for (size_t i = 4; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << "line " << i << ": " << lines[i];
        const char name = m[1].str()[0];
        EXPECT_EQ(std::stoi(m[2].str()), next[name]) << "line " << i;
        next[name] = std::stoi(m[2].str()) + 1;
    }
    EXPECT_EQ(next['A'], kLines);
    EXPECT_EQ(next['B'], kLines);
}

TEST_F(LogFileTest, CloseRacingWithAWriterLeavesOnlyWholeLines) {
    CLogFile log;
    CString dir;
    log.InitLogFile(nullptr, dir);
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            log.WriteLog("a line written while the log closes", FALSE, LOG_INFO);
            log.WriteLogFormat(LOG_INFO, "a buffered line %d", i);
            written.fetch_add(1);
        }
    });
    // Close is called only after at least 200 iterations, so the file holds lines from before the
    // race.
    while (written.load() < 200) {
        std::this_thread::yield();
    }
    log.Close();
    writer.join();

    const std::string bytes = Read(WindowsLog());
    ASSERT_GE(bytes.size(), 2u);
    // The file must end in CR LF: Close may not cut a line in half.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    const std::vector<std::string> lines = Lines(bytes);
    // Over 4 banner lines plus 200 lines; every later line must be a whole one of the two kinds.
    ASSERT_GT(lines.size(), 4u + 200);
    const std::regex line(std::string(kStamp) +
                          "INFO: (a line written while the log closes|a buffered line [0-9]+)");
    for (size_t i = 4; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], line)) << "line " << i << ": " << lines[i];
    }
}

}  // namespace
