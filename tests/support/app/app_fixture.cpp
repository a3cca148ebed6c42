/*
 * Runs the application tests' dialog and reads back its log. SetUp loads the resource library and
 * hands it to the framework. Run and RunSetUp build a fresh TestDlg and run it modally; its
 * OnInitDialog runs the body and ends the dialog. RunDialog reports whether the body ran, and
 * after the modal run it waits out any worker still live. TearDown clears the framework's resource
 * handle before it frees the library.
 */
#include "support/app/app_fixture.h"

#include <filesystem>
#include <sstream>

#include "platform/afx/app.h"
#include "platform/base/path.h"

namespace apptest {

std::string TestDlg::OpenLog() {
    // The log goes in m_strLogDir with this dialog as its owner; LogPath builds the same path
    // without opening anything.
    m_logFile.InitLogFile(this, m_strLogDir);
    return platform::ToNativePath(m_strLogDir + "Download.log");
}

std::string TestDlg::LogPath() const {
    return platform::ToNativePath(m_strLogDir + "Download.log");
}

bool TestDlg::Ended() const {
    // The run is over once the innermost modal dialog is no longer this window.
    return platform::testing::InnermostModalDialog() != m_hWnd;
}

WorkingFolder::WorkingFolder(const std::string& folder)
    : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    // The error_code overload keeps the destructor from throwing when the old folder is gone.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void DialogTest::SetUp() {
    platform::testing::EnsureUi();
    resources_ = LoadLibraryA("ZELVDlderRes.dll");
    ASSERT_NE(nullptr, resources_);
    AfxSetResourceHandle(resources_);
}

void DialogTest::TearDown() {
    // The handle is cleared first so that the framework never holds a handle to a library that has
    // been freed.
    AfxSetResourceHandle(nullptr);
    if (resources_ != nullptr)
        FreeLibrary(resources_);
}

bool DialogTest::Run(const std::function<void(TestDlg&)>& body) {
    return RunDialog(body, false);
}

bool DialogTest::RunSetUp(const std::function<void(TestDlg&)>& body) {
    return RunDialog(body, true);
}

bool DialogTest::RunDialog(const std::function<void(TestDlg&)>& body, bool realSetUp) {
    bool ran = false;
    TestDlg dlg;
    dlg.realSetUp = realSetUp;
    // If DoModal never creates the window, OnInitDialog does not run, `ran` stays false, and Run
    // reports failure.
    dlg.body = [&](TestDlg& d) {
        ran = true;
        body(d);
    };
    const INT_PTR result = dlg.DoModal();
    // A run that outlived the body (a failed assertion left it going, say) would go on using
    // the dialog while it is destroyed: it is stopped before, and fails the test.
    if (dlg.m_nLiveWorkers.load() > 0) {
        ADD_FAILURE() << "a transfer run outlived the test's body";
        dlg.m_nStatus = CZELVDownloaderDlg::STATUS_PAUSED;
        // Pumps for up to 60 seconds until the worker count reaches zero.
        platform::testing::PumpUntil([&] { return dlg.m_nLiveWorkers.load() == 0; }, 60000);
    }
    // OnInitDialog always ends with IDOK, so any other result means the modal run itself failed.
    return ran && result == IDOK;
}

// The log's lines without their time stamps, CR LF removed.
std::vector<std::string> DialogTest::LogLines(const std::string& nativePath) {
    std::vector<std::string> lines;
    std::istringstream in(fixtures::Sandbox::ReadFile(nativePath));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line with no tab is dropped; for example "10:02\tStarted" yields "Started".
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            lines.push_back(line.substr(tab + 1));
    }
    return lines;
}

}  // namespace apptest
