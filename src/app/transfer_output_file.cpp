// The output file of a transfer run: its open (made anew only when it is missing), its length,
// and the flush that lets the records' saved counts advance.
#include "app/dl_info.h"
#include "app/downloader_dlg.h"
#include "app/resource_text.h"
#include "platform/kernel/clock.h"

namespace {
constexpr int kOpenTries = 4;
constexpr DWORD kOpenRetryMs = 300;

// Another user's file, or one that others may change, is never written into: its owner could
// have put anything around the ranges, and could change it before it is started. Closes such a
// file and says so.
BOOL RefusedAsForeign(CZELVDownloaderDlg& dlg, CFile& file, const CString& strPath) {
    if (file.IsOwnedByUserAlone())
        return FALSE;
    file.Abort();
    dlg.MessageHandler(LoadText(IDS_ERROR_CAPTION),
                       FormatText(IDS_FILE_NOT_OWN, strPath.GetString()));
    return TRUE;
}
}  // namespace

BOOL CZELVDownloaderDlg::SyncOutputFile(CFile& file, int nSplit) {
    try {
        file.Flush();
    } catch (CException* e) {
        e->Delete();
        m_logFile.WriteLog("The download file could not be put on the disk", FALSE, LOG_ERROR);
        return FALSE;
    }
    for (int i = 0; i < nSplit; ++i)
        m_pDLInfo[i].dwSyncedBytes.store(m_pDLInfo[i].dwWrittenBytes.load());
    return TRUE;
}

BOOL CZELVDownloaderDlg::SetOutputLength(CFile& file, BOOL& bResume) {
    try {
        if (bResume && file.GetLength() != m_nServerFileSize) {
            m_logFile.WriteLog(
                "The download file does not have the size its progress was saved "
                "for; every range starts again",
                FALSE, LOG_ERROR);
            bResume = FALSE;
        }
        if (!bResume)
            RestartRanges(file, m_strServerValidator);
        return TRUE;
    } catch (CException* e) {
        e->Delete();
        file.Abort();
        m_logFile.WriteLog("set the length of the download file failed", FALSE, LOG_ERROR);
        return FALSE;
    }
}

int CZELVDownloaderDlg::CreateOutputFile(CFile& file, BOOL& bResume) {
    ForgetSavedConnections();
    CFileException createError;
    // No truncation: a file that appeared meanwhile is checked before anything in it changes.
    if (!file.Open(m_strDLFullName,
                   CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite |
                       CFile::typeBinary | CFile::shareExclusive,
                   &createError)) {
        char szCreateError[1024] = {0};
        createError.GetErrorMessage(szCreateError, sizeof(szCreateError));
        m_logFile.WriteLog("create new download file failed:", FALSE, LOG_INFO);
        m_logFile.WriteLog(szCreateError, FALSE, LOG_INFO);
        return 0;
    }
    if (RefusedAsForeign(*this, file, m_strDLFullName))
        return -1;
    bResume = FALSE;
    return SetOutputLength(file, bResume) ? 1 : 0;
}

BOOL CZELVDownloaderDlg::OpenOutputFile(CFile& file, BOOL& bResume) {
    for (int nTry = 0; nTry < kOpenTries; ++nTry) {
        m_logFile.WriteLog("open the download file", FALSE, LOG_INFO);
        CFileException openError;
        if (file.Open(m_strDLFullName,
                      CFile::modeReadWrite | CFile::typeBinary | CFile::shareExclusive,
                      &openError)) {
            if (RefusedAsForeign(*this, file, m_strDLFullName))
                return FALSE;
            if (SetOutputLength(file, bResume))
                return TRUE;
        } else {
            char szError[1024] = {0};
            openError.GetErrorMessage(szError, sizeof(szError));
            m_logFile.WriteLog("open the download file failed:", FALSE, LOG_INFO);
            m_logFile.WriteLog(szError, FALSE, LOG_INFO);
            // Only a missing file is made anew: one that is held, busy or refused may still
            // hold the saved progress, and the next try may open it.
            if (openError.m_cause == CFileException::fileNotFound) {
                m_logFile.WriteLog("try create new.", FALSE, LOG_INFO);
                const int nMade = CreateOutputFile(file, bResume);
                if (nMade != 0)
                    return nMade > 0;
            }
        }
        Sleep(kOpenRetryMs);
    }
    return FALSE;
}
