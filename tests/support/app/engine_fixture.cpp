/*
 * Holds the engine fixtures and the registry helpers for a saved download. EngineTest fixes a
 * sandboxed target and prepares the dialog the way a product selection would; its waits pump the
 * interface until a condition holds. The registry helpers write and read the store key under
 * HKEY_LOCAL_MACHINE: Progress holds the totals and each Progress\\ConnectN subkey holds one
 * connection. ServedEngineTest adds a fault server that serves pattern bytes, plus spaced ticks,
 * so that Start, SaveDownload and RestorePaused can drive a download, a saved run and its resume.
 */
#include "support/app/engine_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/dl_info.h"
#include "platform/registry/registry.h"
#include "support/platform/test_seams.h"

namespace apptest {

void EngineTest::SetUp() {
    DialogTest::SetUp();
    target_ = sandbox_.Path("download/setup.exe");
    // The target's parent folder must exist before the dialog writes the download there.
    std::filesystem::create_directories(sandbox_.Path("download"));
}

void EngineTest::Prepare(TestDlg& dlg, const std::string& url, int split, const std::string& md5) {
    logPath_ = PrepareDownload(dlg, url, split, md5, target_);
}

std::string PrepareDownload(TestDlg& dlg, const std::string& url, int split, const std::string& md5,
                            const std::string& target) {
    std::string logPath = dlg.OpenLog();
    dlg.m_arrProductURL.Add(url.c_str());
    dlg.m_arrProductMD5.Add(md5.c_str());
    dlg.m_cbProduct.AddString("Product");
    // Index 0 of the URL and MD5 arrays lines up with the only combo entry, which is selected
    // here.
    dlg.m_cbProduct.SetCurSel(0);
    dlg.m_strURL = url.c_str();
    dlg.m_nSplitNum = split;
    // The dialog is given the Windows form of the native target path.
    dlg.UpdateDLFullName(fixtures::Sandbox::Win(target).c_str());
    return logPath;
}

void EngineTest::ForgetLog() const {
    // Empty when Prepare never ran; a failed remove is ignored.
    if (!logPath_.empty())
        std::remove(logPath_.c_str());
}

void EngineTest::WriteInstaller(const std::string& path, const std::string& marker) const {
    sandbox_.WriteFile(path, "#!/bin/sh\necho started > '" + marker + "'\n");
}

bool EngineTest::AppearsSoon(const std::string& path, int timeoutMs) {
    return platform::testing::PumpUntil([&] { return fixtures::Sandbox::Exists(path); }, timeoutMs);
}

bool EngineTest::WaitSettled(TestDlg& dlg, int timeoutMs) {
    return platform::testing::PumpUntil(
        [&] {
            // Both conditions are needed, because the status can leave STATUS_DOWNLOADING before
            // the last worker has exited.
            return dlg.m_nStatus != CZELVDownloaderDlg::STATUS_DOWNLOADING &&
                   dlg.m_nLiveWorkers.load() == 0;
        },
        timeoutMs);
}

namespace {
const char kStore[] = "SOFTWARE\\Corvantis\\Downloader";

HKEY CreateStoreKey(const std::string& subKey) {
    HKEY key = nullptr;
    const std::string path = std::string(kStore) + "\\" + subKey;
    // Creates any missing parent keys. A failure is recorded as a test failure but does not stop
    // the test.
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_WRITE | KEY_QUERY_VALUE, nullptr, &key, nullptr));
    return key;
}
void SetStoreText(HKEY key, const char* name, const std::string& text) {
    // The size counts the terminating NUL that REG_SZ expects; for example, "abc" is stored as 4
    // bytes.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}
void SetStoreNumber(HKEY key, const char* name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}
}  // namespace

void WriteSavedDownload(const SavedDownload& saved) {
    HKEY key = CreateStoreKey("Progress");
    // True unless the name is listed in `omitted`, which lets a test leave a value out of
    // Progress.
    const auto written = [&](const char* name) {
        return std::find(saved.omitted.begin(), saved.omitted.end(), name) == saved.omitted.end();
    };
    const std::pair<const char*, const std::string*> texts[] = {
        {"URL", &saved.url}, {"UseProxy", &saved.proxy}, {"FullName", &saved.fullName},
        {"UN", &saved.user}, {"XX", &saved.password},
    };
    for (const auto& [name, text] : texts) {
        if (written(name))
            SetStoreText(key, name, *text);
    }
    const std::pair<const char*, DWORD> numbers[] = {
        {"SplitNumber", saved.split},
        {"ServerFileSize", saved.size},
        {"SupportRangesByte", saved.ranges},
    };
    for (const auto& [name, number] : numbers) {
        if (written(name))
            SetStoreNumber(key, name, number);
    }
    // The validator ignores `omitted` and is written only when it is non-empty.
    if (!saved.validator.empty())
        SetStoreText(key, "ServerFileValidator", saved.validator);
    RegCloseKey(key);
    // Connection i goes to Connect<i>, one subkey per entry, however many entries there are and
    // whatever `split` says.
    for (size_t i = 0; i < saved.connections.size(); ++i) {
        HKEY connect = CreateStoreKey("Progress\\Connect" + std::to_string(i));
        SetStoreNumber(connect, "StartRange", saved.connections[i].first);
        SetStoreNumber(connect, "WrittenBytes", saved.connections[i].second);
        RegCloseKey(connect);
    }
}

bool ReadSavedNumber(const std::string& path, const char* name, DWORD* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // The size goes in as 4 bytes; a stored value longer than that makes the query fail, and the
    // function returns false.
    DWORD size = 4;
    const bool ok = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                     &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool ReadSavedText(const std::string& path, const char* name, std::string* text) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // The first query reads only the size. The extra byte leaves room for a NUL when the value was
    // stored without one.
    bool ok = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    std::string stored(size + 1, '\0');
    ok = ok && RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&stored[0]),
                                &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    // Assigning through c_str stops at the first NUL, which drops the terminator and the spare
    // byte.
    if (ok)
        *text = stored.c_str();
    return ok;
}

bool SavedKeyExists(const std::string& subKey) {
    // An empty subKey tests the store key itself.
    const std::string path = subKey.empty() ? kStore : std::string(kStore) + "\\" + subKey;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void SetRecords(TestDlg& dlg, DWORD size, const std::vector<DWORD>& written) {
    dlg.m_nServerFileSize = size;
    // The split count follows the number of records, so Written and the engine index exactly these
    // records.
    dlg.m_nSplitNum = static_cast<int>(written.size());
    // The old records are freed first; the () value-initialises the new ones, so every field not
    // set below is zero.
    delete[] dlg.m_pDLInfo;
    dlg.m_pDLInfo = new DLInfo[written.size()]();
    for (size_t i = 0; i < written.size(); ++i) {
        dlg.m_pDLInfo[i].nMode = MODE_DOWNLOAD;
        dlg.m_pDLInfo[i].nIndex = static_cast<int>(i);
        dlg.m_pDLInfo[i].dwWrittenBytes = written[i];
    }
}

DWORD EngineTest::Written(TestDlg& dlg) {
    DWORD sum = 0;
    if (dlg.m_pDLInfo != nullptr) {
        // The loop is bounded by m_nSplitNum, so the count must match the array length, as
        // SetRecords keeps it.
        for (int i = 0; i < dlg.m_nSplitNum; ++i)
            sum += dlg.m_pDLInfo[i].dwWrittenBytes.load();
    }
    return sum;
}

bool EngineTest::StoreEmpty() {
    HKEY key = nullptr;
    // Only whether the store key opens matters; what it holds is not looked at.
    const bool missing = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvantis\\Downloader", 0,
                                       KEY_READ, &key) != ERROR_SUCCESS;
    if (!missing)
        RegCloseKey(key);
    return missing;
}

fixtures::ChildOptions ThisProgram(const std::string& filter) {
    fixtures::ChildOptions options;
    // Starts a child run of this same program with only the tests that match `filter`.
    options.argv = {fixtures::SelfProgram(), "--gtest_filter=" + filter};
    return options;
}

void ConfiguredSetUpTest::SetUp() {
    EngineTest::SetUp();
    // Created after the base SetUp so that the sandbox root exists. TearDown resets it before the
    // base teardown, so the old folder is back before the sandbox goes.
    cwd_ = std::make_unique<WorkingFolder>(sandbox_.root());
    // The sandbox restores the variable.
    setenv("http_proxy", "http://proxy.lan:3128", 1);
}

void ConfiguredSetUpTest::TearDown() {
    cwd_.reset();
    EngineTest::TearDown();
}

void ServedEngineTest::SetUp() {
    EngineTest::SetUp();
    // Installed after the base SetUp and removed before the base TearDown, so the spaced ticks
    // cover the whole test.
    platform::SetTickSource(&ticks_);
    bytes_ = fixtures::PatternBytes(kSize, 7);
    server_.AddFile("/setup.exe", bytes_);
}

void ServedEngineTest::TearDown() {
    platform::SetTickSource(nullptr);
    EngineTest::TearDown();
}

void ServedEngineTest::Start(TestDlg& dlg, int split) {
    // The MD5 of the served bytes lets a complete download pass its check.
    Prepare(dlg, Url(), split, Md5Of(bytes_));
    dlg.OnBnClickedAction();
}

void ServedEngineTest::SaveDownload(const std::vector<std::pair<DWORD, DWORD>>& connections,
                                    const std::string& onDisk) {
    // The file on disk holds `onDisk`, and the saved totals give kSize with the default split of
    // 4.
    sandbox_.WriteFile(target_, onDisk);
    SavedDownload saved;
    saved.url = Url();
    saved.fullName = fixtures::Sandbox::Win(target_);
    saved.size = kSize;
    saved.connections = connections;
    WriteSavedDownload(saved);
}

void ServedEngineTest::RestorePaused(TestDlg& dlg) {
    // The split of 4 matches SavedDownload's default. A failed load ends only this helper through
    // the ASSERT, and the calling test goes on.
    Prepare(dlg, Url(), 4, Md5Of(bytes_));
    ASSERT_TRUE(dlg.LoadRegProgressInfo());
    ASSERT_TRUE(dlg.LoadRegConnectionInfo());
    dlg.m_nStatus = CZELVDownloaderDlg::STATUS_PAUSED;
}

}  // namespace apptest
