/*
 * Runs the real program on an Xvfb display and drives it with xdotool, with nginx serving its
 * downloads from a sandbox. VirtualDisplay learns the display number Xvfb picks. Robot wraps each
 * xdotool call, reading window ids and geometry from its output. SetUp starts the display, then
 * the Robot and an xev report on that display, then watches the sandbox and the log folder, so
 * each wait below wakes on a file change instead of polling. A test starts the server, writes the
 * installer and the config, then calls StartProgram, which marks where this run's log begins for
 * RunLog.
 */
#include "e2e/e2e_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "e2e/change_watch.h"
#include "support/digest.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kXdotool = "/usr/bin/xdotool";
// The upper bound on each xdotool call, passed to RunTool.
constexpr milliseconds kToolBound(10000);
constexpr const char* kXev = "/usr/bin/xev";

// The program under test is looked up beside the running test binary.
std::string BinFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// Drops empty lines, so "12\n\n34\n" gives {"12", "34"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool VirtualDisplay::Start(const std::string& folder, std::string* error) {
    // -displayfd 1: Xvfb takes the first free display number and writes it to its output.
    const std::string output = folder + "/xvfb.out";
    if (!process_.Start({kXvfb, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                         "tcp", "-noreset"},
                        output, error))
        return false;
    // Watching the folder wakes the wait whenever xvfb.out changes. Each wake rereads the whole
    // file and takes the first all-digit line, so "99" becomes ":99". Lines has already dropped
    // empty lines, which all_of would accept. An exited Xvfb also ends the wait, and the empty
    // name_ then reports the failure without waiting the full 15 s.
    ChangeWatch watch;
    watch.Watch(folder, folder);
    const bool shown = watch.Until(seconds(15), [&] {
        for (const std::string& line : Lines(fixtures::Sandbox::ReadFile(output))) {
            if (std::all_of(line.begin(), line.end(), ::isdigit)) {
                name_ = ":" + line;
                return true;
            }
        }
        return !process_.Running();
    });
    if (!shown || name_.empty()) {
        *error = "Xvfb gave no display within 15 s: " + fixtures::FileTail(output);
        return false;
    }
    return true;
}

bool Robot::Run(const std::vector<std::string>& args, std::string* output) const {
    // Each call gets its own numbered output file; calls_ is mutable so const callers can count.
    // The file is removed after reading.
    const std::string path = folder_ + "/xdotool-" + std::to_string(++calls_) + ".out";
    fixtures::ChildOptions options;
    options.argv = {kXdotool};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.outputPath = path;
    options.setEnvironment = {"DISPLAY=" + display_};
    std::string error;
    const bool ran = fixtures::RunTool(options, kToolBound, &error);
    // Only failures overwrite lastError_, so it keeps the most recent failure even after later
    // calls succeed.
    if (!ran)
        lastError_ = error;
    if (output != nullptr)
        *output = fixtures::Sandbox::ReadFile(path);
    std::remove(path.c_str());
    return ran;
}

std::vector<std::string> Robot::Windows(const std::string& title) const {
    std::string output;
    // No match is a failure of xdotool's: an empty list.
    if (!Run({"search", "--onlyvisible", "--name", "^" + title + "$"}, &output))
        return {};
    // The anchors make a plain title match the whole window name, not part of it.
    return Lines(output);
}

std::vector<std::string> Robot::WindowsOf(pid_t pid) const {
    std::string output;
    if (!Run({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &output))
        return {};
    return Lines(output);
}

// Parses the KEY=value lines of --shell output and ignores other keys. For example, "WIDTH=760"
// sets width to 760.
bool Robot::Geometry(const std::string& window, Box* box) const {
    std::string output;
    if (!Run({"getwindowgeometry", "--shell", window}, &output))
        return false;
    int found = 0;
    for (const std::string& line : Lines(output)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        int* field = key == "X"        ? &box->x
                     : key == "Y"      ? &box->y
                     : key == "WIDTH"  ? &box->width
                     : key == "HEIGHT" ? &box->height
                                       : nullptr;
        if (field != nullptr) {
            *field = value;
            ++found;
        }
    }
    // Fails unless all four keys were read and the size is positive.
    return found == 4 && box->width > 0 && box->height > 0;
}

bool Robot::Click(int x, int y) const {
    // Not "mousemove --sync": it waits for a move that never comes when the pointer is there.
    // The server delivers the press behind the move, and the program handles them in order.
    return Run({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}, nullptr);
}

bool Robot::Keys(const std::string& window, const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"windowfocus", "--sync", window, "key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Run(args, nullptr);
}

// Types into whichever window has the focus, such as the pop-up opened in ChooseProduct.
bool Robot::Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Run(args, nullptr);
}

void E2eTest::SetUp() {
    std::string why;
    if (!fixtures::ExecutableAvailable(kXvfb, "xvfb", &why) ||
        !fixtures::ExecutableAvailable(kXdotool, "xdotool", &why) ||
        !fixtures::ExecutableAvailable(kXev, "x11-utils", &why) ||
        !fixtures::NginxServer::Available(&why)) {
        // Kept so the reason stays available. GTEST_SKIP returns from SetUp here, before anything
        // is started.
        skip_ = why;
        GTEST_SKIP() << "the end-to-end runs need a virtual display and a web server: " << why;
    }
    fs::create_directories(sandbox_.Path("work"));
    fs::create_directories(sandbox_.Path("server"));
    display_ = std::make_unique<VirtualDisplay>();
    std::string error;
    ASSERT_TRUE(display_->Start(sandbox_.root(), &error)) << error;
    // The Robot and the window report both need the display's name, so the display starts first.
    robot_ = std::make_unique<Robot>(display_->name(), sandbox_.root());
    ASSERT_TRUE(ReportWindows(&error)) << error;
    watch_.Watch(sandbox_.root(), sandbox_.root());
    watch_.Watch(sandbox_.root(), LogFolder());
}

bool E2eTest::ReportWindows(std::string* error) {
    // Every window made, mapped, unmapped or moved on the display writes a report line, so a
    // wait for a window wakes when it changes.
    windowReport_.Stop(milliseconds(0));
    return windowReport_.Start(
        {kXev, "-display", display_->name(), "-root", "-event", "substructure"},
        sandbox_.Path("window-events.out"), error);
}

void E2eTest::TearDown() {
    // The program stops first, so it ends while its server and display still exist.
    program_.Stop(milliseconds(0));
    windowReport_.Stop(milliseconds(0));
    server_.reset();
    display_.reset();
}

bool E2eTest::StartServer(long limitedRate) {
    fixtures::NginxServer::Options options;
    options.limitedRate = limitedRate;
    server_ = std::make_unique<fixtures::NginxServer>(sandbox_.Path("server"), options);
    std::string error;
    if (!server_->Start(&error)) {
        ADD_FAILURE() << "nginx: " << error;
        return false;
    }
    return true;
}

std::string E2eTest::WriteInstaller(const std::string& name, size_t size) {
    // A shell script that appends the file's name to Marker(). It is padded with fifteen-byte
    // lines "# 000000000000\n", numbered upward, until it reaches size. resize then cuts the last
    // line short. A size below the header's length cuts the script itself.
    std::string bytes = "#!/bin/sh\necho \"" + name + "\" >> \"" + Marker() + "\"\nexit 0\n";
    char line[32];
    for (size_t n = 0; bytes.size() < size; ++n) {
        std::snprintf(line, sizeof line, "# %012zu\n", n);
        bytes += line;
    }
    bytes.resize(size);
    EXPECT_TRUE(server_->WriteFile(name, bytes));
    // The MD5 is taken over exactly the bytes served.
    return fixtures::Md5Of(bytes);
}

void E2eTest::WriteConfig(const std::vector<Product>& products, int split) {
    std::ostringstream ini;
    for (size_t i = 0; i < products.size(); ++i) {
        // Sections are numbered from 1 with CRLF line ends. For one product:
        // "[Download#1]\r\nProductName=...\r\nURL=...\r\n".
        ini << "[Download#" << i + 1 << "]\r\nProductName=" << products[i].name
            << "\r\nURL=" << products[i].url << "\r\n";
        // An empty md5 writes no MD5 line.
        if (!products[i].md5.empty())
            ini << "MD5=" << products[i].md5 << "\r\n";
    }
    ini << "[Config]\r\nSN=" << split << "\r\n";
    sandbox_.WriteFile(sandbox_.Path("work/DownloadCfg.ini"), ini.str());
}

bool E2eTest::StartProgram() {
    // The windows of an earlier run go some time after its end, and a new run's window may get
    // the same id.
    if (!watch_.Until(seconds(10), [&] { return robot_->Windows(kCaption).empty(); })) {
        ADD_FAILURE() << "an earlier run's windows are still shown";
        return false;
    }
    // Taken before the start, so RunLog leaves out every earlier run's lines.
    logStart_ = Log().size();
    std::string error;
    // The test programs run offscreen; the program itself goes to the virtual display.
    fixtures::ChildOptions options;
    options.argv = {BinFolder() + "/ZELVDownloader"};
    options.outputPath = sandbox_.Path("program.out");
    options.folder = sandbox_.Path("work");
    options.setEnvironment = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_->name()};
    if (!program_.Start(options, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    mainWindow_.clear();
    const bool shown = watch_.Until(seconds(20), [&] {
        const auto windows = robot_->Windows(kCaption);
        // A window is taken only when exactly one has the caption. An exit of the program also
        // ends the wait, with mainWindow_ left empty.
        if (windows.size() == 1)
            mainWindow_ = windows.front();
        return !mainWindow_.empty() || !program_.Running();
    });
    if (!shown || mainWindow_.empty()) {
        ADD_FAILURE() << "the main dialog did not show within 20 s\n" << Diagnostics();
        return false;
    }
    // This log line marks the end of the dialog's set-up.
    if (!WaitForRunLog("Current status is", seconds(20))) {
        ADD_FAILURE() << "the dialog's set-up did not end within 20 s\n" << Diagnostics();
        return false;
    }
    return true;
}

std::string E2eTest::Log() const {
    return fixtures::Sandbox::ReadFile(LogFolder() + "/Download.log");
}

std::string E2eTest::LogFolder() const {
    return sandbox_.state() + "/ZELVDownloader/Windows/Temp/ZELV_Debug";
}

std::string E2eTest::RunLog() const {
    const std::string log = Log();
    // If the log is now shorter than logStart_, min gives an empty run log instead of an
    // out-of-range substr.
    return log.substr(std::min(logStart_, log.size()));
}

bool E2eTest::WaitForRunLog(const std::string& text, milliseconds timeout) const {
    return watch_.Until(timeout, [&] { return RunLog().find(text) != std::string::npos; });
}

bool E2eTest::WaitForPartialProgress(milliseconds timeout) const {
    static const std::regex progress(R"(([0-9.]+) MB of ([0-9.]+) MB downloaded)");
    return watch_.Until(timeout, [&] {
        const std::string log = RunLog();
        for (auto it = std::sregex_iterator(log.begin(), log.end(), progress);
             it != std::sregex_iterator(); ++it) {
            const double done = std::stod((*it)[1]);
            // "1.25 MB of 4.00 MB downloaded" counts as partial. "0.00 MB of 4.00 MB" and "4.00 MB
            // of 4.00 MB" do not. Any one matching line is enough.
            if (done > 0 && done < std::stod((*it)[2]))
                return true;
        }
        return false;
    });
}

std::string E2eTest::Diagnostics() const {
    std::string text = "main window: " + mainWindow_ +
                       "; last xdotool failure: " + robot_->lastError() +
                       "\nprogram output: " + fixtures::FileTail(sandbox_.Path("program.out"));
    text += "\nlog: " + fixtures::FileTail(LogFolder() + "/Download.log", 3000);
    // The server part appears only once StartServer has made one.
    if (server_)
        text += "\nserver: " + fixtures::FileTail(server_->errorLog(), 800);
    return text;
}

bool E2eTest::Click(const DialogRect& control) const {
    // Without a window manager the top-level window is the dialog's client area.
    Box box;
    if (!robot_->Geometry(mainWindow_, &box))
        return false;
    // Aims at the control's centre, scaled from dialog units to pixels with integer division.
    // kActionButton in a window at x 0 and 760 pixels wide gives (500 + 56) * 760 / 760 = 556.
    const int x = box.x + (2 * control.x + control.width) * box.width / (2 * kDialogWidth);
    const int y = box.y + (2 * control.y + control.height) * box.height / (2 * kDialogHeight);
    return robot_->Click(x, y);
}

std::string E2eTest::WaitForBox(milliseconds timeout) const {
    std::string box;
    // The wait's own result is ignored; a timeout shows as the empty string returned.
    watch_.Until(timeout, [&] {
        for (const std::string& window : robot_->Windows(kCaption)) {
            // Any captioned window other than the main one counts. With several, the last one
            // listed wins.
            if (window != mainWindow_)
                box = window;
        }
        return !box.empty();
    });
    return box;
}

bool E2eTest::AnswerBox(const std::string& key, milliseconds timeout) const {
    const std::string box = WaitForBox(timeout);
    if (box.empty())
        return false;
    return robot_->Keys(box, {key});
}

bool E2eTest::ChooseProduct(int index) const {
    // The click opens the list's pop-up, which takes the keys once it is shown; the selection
    // starts at the first.
    if (!Click(kProductList))
        return false;
    const pid_t pid = program_.pid();
    // The pop-up shows as a second visible window of the program's process.
    if (!watch_.Until(seconds(10), [&] { return robot_->WindowsOf(pid).size() > 1; }))
        return false;
    // index 2 sends Down, Down, Return.
    std::vector<std::string> keys(static_cast<size_t>(index), "Down");
    keys.push_back("Return");
    return robot_->Keys(keys);
}

std::string E2eTest::ProgressText(double doneBytes, double totalBytes) {
    char text[96];
    // Bytes become MB as 1048576 bytes each, shown with two decimals, so kLarge gives "4.00 MB of
    // 4.00 MB downloaded".
    std::snprintf(text, sizeof text, "%.2f MB of %.2f MB downloaded", doneBytes / 1048576.0,
                  totalBytes / 1048576.0);
    return text;
}

void E2eTest::BeginLargeDownload(std::string* md5) {
    // The server must exist before WriteInstaller stores the file, and the config must be written
    // before the program reads it at its start.
    ASSERT_TRUE(StartServer(kRate));
    *md5 = WriteInstaller(kLargeName, kLarge);
    WriteConfig({{"Large product", server().limitedUrl(kLargeName), *md5}}, kSplit);
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Click(kActionButton));
    ASSERT_TRUE(WaitForPartialProgress(seconds(20))) << "no partial progress within 20 s\n"
                                                     << Diagnostics();
}

void E2eTest::CompleteAndCheck(const std::string& md5) {
    ASSERT_TRUE(Click(kActionButton)) << Diagnostics();
    ASSERT_TRUE(WaitForExit(seconds(40))) << "the dialog did not close within 40 s\n"
                                          << Diagnostics();
    // The dialog must close by a normal exit, not by a signal.
    EXPECT_TRUE(WIFEXITED(ExitStatus())) << ExitStatus() << "\n" << Diagnostics();
    EXPECT_NE(std::string::npos, RunLog().find(kVerified)) << Diagnostics();
    EXPECT_NE(std::string::npos, RunLog().find(ProgressText(kLarge, kLarge)));
    // The file on the desktop must match the served bytes, and the installer must have written its
    // name to the marker.
    EXPECT_EQ(md5, fixtures::Md5Of(fixtures::Sandbox::ReadFile(Target(kLargeName))))
        << "the completed file differs from the served one";
    EXPECT_TRUE(fixtures::WaitForFileContaining(Marker(), kLargeName, seconds(10)))
        << "the installer did not run";
}

void E2eTest::ExpectResumedAtTheNextStart(const std::string& md5) {
    // Both files are read before the start, because resuming goes on to write the kept file.
    const std::string kept = fixtures::Sandbox::ReadFile(Target(kLargeName));
    const std::string served = fixtures::Sandbox::ReadFile(server().root() + "/" + kLargeName);
    ASSERT_TRUE(StartProgram());
    const std::string loaded = RunLog();
    EXPECT_NE(std::string::npos, loaded.find("Current status is 0")) << "opens paused\n"
                                                                     << Diagnostics();
    // The saved ranges come back, and those that had bytes go on from where they stopped.
    static const std::regex saved(R"(Connect\d+ = start:(\d+), written:(\d+))");
    std::vector<size_t> resumeAt;
    for (auto it = std::sregex_iterator(loaded.begin(), loaded.end(), saved);
         it != std::sregex_iterator(); ++it) {
        const size_t start = std::stoul((*it)[1]), written = std::stoul((*it)[2]);
        if (written == 0)
            continue;
        // A saved range with start 1048576 and written 300000 must resume at 1348576. Its first
        // 300000 bytes must already equal the served file there.
        resumeAt.push_back(start + written);
        ASSERT_LE(start + written, kept.size()) << "the saved progress lies beyond the file";
        EXPECT_EQ(0, kept.compare(start, written, served, start, written))
            << "bytes " << start << " to " << start + written
            << " are counted as done but are not on the disk as served";
    }
    ASSERT_FALSE(resumeAt.empty()) << "no saved progress was loaded\n" << Diagnostics();

    CompleteAndCheck(md5);
    const std::string requests = fixtures::Sandbox::ReadFile(server().accessLog());
    for (size_t at : resumeAt) {
        // The access log must then show a request with range="bytes=1348576-" for that range.
        EXPECT_NE(std::string::npos, requests.find("range=\"bytes=" + std::to_string(at) + "-"))
            << "no request went on at byte " << at << "\n"
            << requests;
    }
}

}  // namespace e2e
