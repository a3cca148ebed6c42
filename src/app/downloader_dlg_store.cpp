// The registry progress store: the settings of the one unfinished download and the progress
// of each of its connections.
//
// A saved state is used only when it fits: a split number of 1 to 12, a size the data model
// holds, a target path the system can name, and connection keys whose ranges are those that
// size and split give; it is read whole first and applied only then. Texts are read whole,
// however long. Saves store the counts that the last flush of the output file put on the
// disk, never more.
#include <vector>

#include "app/dl_info.h"
#include "app/downloader_dlg.h"
#include "app/resource_text.h"
#include "platform/registry/registry.h"

namespace {
const char kBaseKey[] = "SOFTWARE\\Corvantis\\Downloader";
// The server file's validator (ETag or Last-Modified) that the saved ranges were fetched under.
const char kValidatorName[] = "ServerFileValidator";
constexpr REGSAM kOpenAccess = KEY_READ | KEY_WRITE;
constexpr REGSAM kCreateAccess = KEY_WRITE | KEY_QUERY_VALUE;
// The first read's size; a longer text is read again at its own.
constexpr DWORD kTextBuffer = 260;
constexpr int kTextReadTries = 4;

// Closes its key on every way out, exceptions included.
class CRegKey {
  public:
    CRegKey() = default;
    ~CRegKey() { CloseRegKeyIfOpen(&m_hKey); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    HKEY* operator&() { return &m_hKey; }
    operator HKEY() const { return m_hKey; }
    HKEY Detach() {
        HKEY hKey = m_hKey;
        m_hKey = NULL;
        return hKey;
    }
    static void CloseRegKeyIfOpen(HKEY* phKey) {
        if (*phKey != NULL)
            RegCloseKey(*phKey);
    }

  private:
    HKEY m_hKey = NULL;
};

// The store's answer to the last write it refused on this thread (saves run on the interface
// thread and on workers): the reason that a failed save logs.
thread_local LONG t_nRefusal = ERROR_SUCCESS;

BOOL Accepted(LONG nResult) {
    if (nResult != ERROR_SUCCESS)
        t_nRefusal = nResult;
    return nResult == ERROR_SUCCESS;
}

BOOL OpenOrCreate(LPCSTR path, HKEY* phKey) {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, kOpenAccess, phKey) == ERROR_SUCCESS)
        return TRUE;
    *phKey = NULL;
    if (Accepted(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, NULL, REG_OPTION_NON_VOLATILE,
                                 kCreateAccess, NULL, phKey, NULL)))
        return TRUE;
    *phKey = NULL;
    return FALSE;
}

BOOL SetText(HKEY hKey, LPCSTR name, const CString& text) {
    return Accepted(RegSetValueExA(hKey, name, 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(text.GetString()),
                                   static_cast<DWORD>(text.GetLength()) + 1));
}

BOOL SetNumber(HKEY hKey, LPCSTR name, DWORD value) {
    return Accepted(RegSetValueExA(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof(value)));
}

// Why the store refused, in the log's words.
CString RefusalText(LONG nError) {
    if (nError == ERROR_LOCK_VIOLATION)
        return "another program holds the store";
    CString strText;
    strText.Format("the store answered with error %ld", static_cast<long>(nError));
    return strText;
}

// Reads a text value whole, however long: a value that does not fit is read again at the size
// the store gives. A value stored without its zero still ends.
BOOL ReadRegText(HKEY hKey, LPCSTR name, CString& text) {
    std::vector<char> buffer(kTextBuffer + 1, '\0');
    // A value rewritten between two reads may have grown again; a few tries are enough.
    for (int nTry = 0; nTry < kTextReadTries; ++nTry) {
        DWORD cbData = static_cast<DWORD>(buffer.size() - 1);
        const LONG status = RegQueryValueExA(hKey, name, NULL, NULL,
                                             reinterpret_cast<BYTE*>(buffer.data()), &cbData);
        if (status == ERROR_SUCCESS) {
            buffer[cbData] = '\0';
            text = buffer.data();
            return TRUE;
        }
        if (status != ERROR_MORE_DATA)
            return FALSE;
        buffer.assign(static_cast<size_t>(cbData) + 1, '\0');
    }
    return FALSE;
}

CString ProgressKeyPath() {
    CString strPath;
    strPath.Format("%s\\Progress", kBaseKey);
    return strPath;
}

CString ConnectionKeyPath(int nIndex) {
    CString strPath;
    strPath.Format("%s\\Progress\\Connect%d", kBaseKey, nIndex);
    return strPath;
}
BOOL ReadRegValue(HKEY* phKey, LPCSTR name, DWORD* pValue) {
    DWORD dwValue = 0;
    DWORD cbData = sizeof(dwValue);
    if (RegQueryValueExA(*phKey, name, NULL, NULL, reinterpret_cast<BYTE*>(&dwValue), &cbData) !=
            ERROR_SUCCESS ||
        cbData != sizeof(dwValue))
        return FALSE;
    *pValue = dwValue;
    return TRUE;
}

// A saved download's settings as the store holds them; applied only once every check passed.
struct SavedSettings {
    CString strFullName, strURL, strValidator;
    CString strProxy, strProxyUser, strProxyPassword;
    BOOL bProxy = FALSE, bProxyUser = FALSE, bProxyPassword = FALSE;
    DWORD dwSplit = 0, dwSize = 0, dwRanges = 0;
};
}  // namespace

BOOL CZELVDownloaderDlg::LoadRegProgressInfo() {
    m_logFile.WriteLog("+++++ LoadRegProgressInfo()", FALSE, LOG_INFO);
    BOOL bResult = FALSE;
    const CString strPath = ProgressKeyPath();
    CRegKey key;
    CString strLine;
    auto cannotRead = [&](LPCSTR name) {
        strLine.Format("Can't read data from : %s", name);
        m_logFile.WriteLog(strLine, FALSE, LOG_INFO);
    };
    auto logText = [&](LPCSTR name, const CString& value) {
        strLine.Format("%s = %s", name, value.GetString());
        m_logFile.WriteLog(strLine, FALSE, LOG_INFO);
    };
    auto logNumber = [&](LPCSTR name, DWORD value) {
        strLine.Format("%s = %u", name, value);
        m_logFile.WriteLog(strLine, FALSE, LOG_INFO);
    };

    // Nothing of a state that a check refuses may reach the dialog: its URL with the configured
    // product selected would be downloaded and checked against that product's MD5.
    SavedSettings saved;
    do {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, strPath, 0, kOpenAccess, &key) != ERROR_SUCCESS) {
            m_logFile.WriteLog("Can't find key : " + strPath, FALSE, LOG_INFO);
            break;
        }
        m_logFile.WriteLog("Find key : " + strPath, FALSE, LOG_INFO);

        if (!ReadRegText(key, "FullName", saved.strFullName)) {
            cannotRead("FullName");
            break;
        }
        logText("FullName", saved.strFullName);
        if (saved.strFullName.GetLength() >= MAX_PATH) {
            // The system names no file by it; a cut path would name another one.
            m_logFile.WriteLog(FormatText(IDS_SAVED_PATH_TOO_LONG, MAX_PATH - 1), TRUE, LOG_ERROR);
            break;
        }
        if (!FileOpens(saved.strFullName)) {
            strLine.Format("Can't open downloading file : %s", saved.strFullName.GetString());
            m_logFile.WriteLog(strLine, FALSE, LOG_INFO);
            break;
        }

        if (!ReadRegText(key, "URL", saved.strURL)) {
            cannotRead("URL");
            break;
        }
        logText("URL", saved.strURL);
        saved.bProxy = ReadRegText(key, "UseProxy", saved.strProxy);
        if (saved.bProxy)
            logText("UseProxy", saved.strProxy);
        saved.bProxyUser = ReadRegText(key, "UN", saved.strProxyUser);
        if (saved.bProxyUser)
            logText("UN", saved.strProxyUser);
        saved.bProxyPassword = ReadRegText(key, "XX", saved.strProxyPassword);
        if (saved.bProxyPassword)
            logText("XX", "***");  // the password never reaches the log

        HKEY hKey = key;
        if (!ReadRegValue(&hKey, "SplitNumber", &saved.dwSplit)) {
            cannotRead("SplitNumber");
            break;
        }
        if (saved.dwSplit < static_cast<DWORD>(MIN_SPLIT_NUM) ||
            saved.dwSplit > static_cast<DWORD>(MAX_SPLIT_NUM)) {
            strLine.Format("SplitNumber = %u lies outside %d to %d", saved.dwSplit, MIN_SPLIT_NUM,
                           MAX_SPLIT_NUM);
            m_logFile.WriteLog(strLine, FALSE, LOG_ERROR);
            break;
        }
        logNumber("SplitNumber", saved.dwSplit);

        if (!ReadRegValue(&hKey, "ServerFileSize", &saved.dwSize)) {
            cannotRead("ServerFileSize");
            break;
        }
        if (saved.dwSize > MAX_DOWNLOAD_SIZE) {
            strLine.Format("ServerFileSize = %u is beyond the largest download", saved.dwSize);
            m_logFile.WriteLog(strLine, FALSE, LOG_ERROR);
            break;
        }
        logNumber("ServerFileSize", saved.dwSize);

        if (!ReadRegValue(&hKey, "SupportRangesByte", &saved.dwRanges)) {
            cannotRead("SupportRangesByte");
            break;
        }
        logNumber("SupportRangesByte", saved.dwRanges);
        // A state saved without it resumes unchecked, as it always did.
        if (ReadRegText(key, kValidatorName, saved.strValidator))
            logText(kValidatorName, saved.strValidator);

        UpdateDLFullName(saved.strFullName);
        m_strURL = saved.strURL;
        if (saved.bProxy)
            m_strProxy = saved.strProxy;
        if (saved.bProxyUser)
            m_strProxyUser = saved.strProxyUser;
        if (saved.bProxyPassword)
            m_strProxyPassword = saved.strProxyPassword;
        m_nSplitNum = static_cast<int>(saved.dwSplit);
        m_nServerFileSize = saved.dwSize;
        m_nRecordsSize = saved.dwSize;
        m_bRangesByte = saved.dwRanges != 0 ? TRUE : FALSE;
        m_strRecordsValidator = saved.strValidator;
        SelectProductOfURL();
        bResult = TRUE;
    } while (false);

    WriteLogLine(LOG_INFO, "return value is %d", bResult);
    m_logFile.WriteLog("----- LoadRegProgressInfo()", FALSE, LOG_INFO);
    return bResult;
}

BOOL CZELVDownloaderDlg::LoadRegConnectionInfo() {
    m_logFile.WriteLog("+++++ LoadRegConnectionInfo()", FALSE, LOG_INFO);
    BOOL bResult = FALSE;
    const int nSplit = m_nSplitNum;
    delete[] m_pDLInfo;
    m_pDLInfo = new DLInfo[static_cast<size_t>(nSplit)]();
    m_nRecordsSize = m_nServerFileSize;

    int i = 0;
    for (; i < nSplit; ++i) {
        CRegKey key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ConnectionKeyPath(i), 0, kOpenAccess, &key) !=
            ERROR_SUCCESS)
            break;
        HKEY hKey = key;
        DLInfo& info = m_pDLInfo[i];
        DWORD dwStart = 0, dwWritten = 0;
        if (!ReadRegValue(&hKey, "StartRange", &dwStart))
            break;
        info.dwStartRange = dwStart;
        if (!ReadRegValue(&hKey, "WrittenBytes", &dwWritten))
            break;
        if (!RangeHolds(i, nSplit, dwStart, dwWritten)) {
            // Keys of another download, or damaged ones: they cannot say where the bytes are.
            info.dwStartRange = 0;
            WriteLogLine(LOG_ERROR,
                         "Connect%d = start:%u, written:%u does not fit the saved download", i,
                         dwStart, dwWritten);
            break;
        }
        info.dwWrittenBytes.store(dwWritten);
        info.dwSyncedBytes.store(dwWritten);
        info.nMode = MODE_DOWNLOAD;
        info.nIndex = i;
        WriteLogLine(LOG_INFO, "Connect%d = start:%u, written:%u", i, dwStart, dwWritten);
    }
    if (i == nSplit)
        bResult = TRUE;
    WriteLogLine(LOG_INFO, "return value is %d", bResult);
    m_logFile.WriteLog("----- LoadRegConnectionInfo()", FALSE, LOG_INFO);
    return bResult;
}

BOOL CZELVDownloaderDlg::SaveRegConnectionInfo() {
    if (m_pDLInfo == NULL)
        return FALSE;
    const BOOL bSaved = WriteRegConnectionInfo();
    // An exit asks by this whether it can keep the download.
    m_bProgressUnsaved = !bSaved;
    if (!bSaved)
        WriteLogLine(LOG_ERROR, "The progress was not saved: %s",
                     RefusalText(t_nRefusal).GetString());
    return bSaved;
}

BOOL CZELVDownloaderDlg::WriteRegConnectionInfo() {
    t_nRefusal = ERROR_SUCCESS;
    // Connection keys without the settings would not make a download that a start can resume.
    if (m_bSettingsUnsaved) {
        const HKEY hSettings = WriteRegProgressInfo();
        if (hSettings != NULL)
            RegCloseKey(hSettings);
        if (m_bSettingsUnsaved)
            return FALSE;
    }
    // The first refused write ends the save: the store is held, and each call could wait.
    const int nSplit = m_nSplitNum;
    for (int i = 0; i < nSplit; ++i) {
        CRegKey key;
        if (!OpenOrCreate(ConnectionKeyPath(i), &key) ||
            !SetNumber(key, "StartRange", m_pDLInfo[i].dwStartRange) ||
            !SetNumber(key, "WrittenBytes", m_pDLInfo[i].dwSyncedBytes.load()))
            return FALSE;
    }
    return TRUE;
}

HKEY CZELVDownloaderDlg::WriteRegProgressInfo() {
    // Whatever an earlier download left (its connection keys above all) goes first: until the
    // first save, those keys would pass for this download's progress.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, kBaseKey);
    CString strPath = kBaseKey;
    strPath += "\\Progress";
    CRegKey key;
    m_bSettingsUnsaved = TRUE;
    if (!OpenOrCreate(strPath, &key))
        return NULL;
    m_bSettingsUnsaved =
        !(SetText(key, "URL", m_strURL) && SetText(key, "UseProxy", m_strProxy) &&
          SetText(key, "FullName", m_strDLFullName) &&
          SetNumber(key, "SplitNumber", static_cast<DWORD>(m_nSplitNum.load())) &&
          SetNumber(key, "ServerFileSize", m_nServerFileSize) &&
          SetText(key, kValidatorName, m_strServerValidator) &&
          SetNumber(key, "SupportRangesByte", m_bRangesByte ? 1u : 0u) &&
          SetText(key, "UN", m_strProxyUser) && SetText(key, "XX", m_strProxyPassword));
    return key.Detach();
}

BOOL CZELVDownloaderDlg::FileOpens(const CString& strPath) {
    // Opened as every file of the program is, for reading and writing without sharing.
    CFile file;
    if (!file.Open(strPath, CFile::modeReadWrite | CFile::shareExclusive))
        return FALSE;
    file.Abort();
    return TRUE;
}

void CZELVDownloaderDlg::ForgetSavedConnections() {
    for (int i = 0; i < MAX_SPLIT_NUM; ++i)
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, ConnectionKeyPath(i));
    CRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProgressKeyPath(), 0, kOpenAccess, &key) ==
        ERROR_SUCCESS) {
        SetNumber(key, "ServerFileSize", m_nServerFileSize);
        SetText(key, kValidatorName, m_strRecordsValidator);
        // A run may lower the split when it starts again: the keys it saves are for its own.
        SetNumber(key, "SplitNumber", static_cast<DWORD>(m_nSplitNum.load()));
    }
}

void CZELVDownloaderDlg::TreatServerAsWithoutRanges() {
    m_logFile.WriteLog("The server ignores byte ranges: one connection from now on", FALSE,
                       LOG_ERROR);
    m_nSplitNum = 1;
    m_bRangesByte = FALSE;
    CRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProgressKeyPath(), 0, kOpenAccess, &key) == ERROR_SUCCESS)
        SetNumber(key, "SupportRangesByte", 0);
}
