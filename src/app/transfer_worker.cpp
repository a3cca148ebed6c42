// The worker of one transfer run: every unfinished range of the file over its own connection,
// all in one multi handle, written into the one output file.
//
// Where the run departs from a plain poll-every-2-ms loop: the loop waits on the transfers'
// sockets (at most kPollMs, so a stop request is seen promptly) instead of sleeping, and each
// transfer reads in large blocks; both keep the CPU cost per byte low. Before the run saves
// or leaves, the file's data is put on the disk, and only then do the records' synced counts,
// which every save stores, advance.
#include <curl/curl.h>

#include <climits>
#include <vector>

#include "app/curl_use.h"
#include "app/dl_info.h"
#include "app/downloader_dlg.h"
#include "app/resource_text.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"

namespace {
constexpr int kPollMs = 20;
constexpr long kReceiveBuffer = 512 * 1024;
constexpr DWORD kEndPauseMs = 1000;
// Restarts from zero that one run makes for a server file that changes under its ranges; after
// them the file is fetched whole, in one request.
constexpr unsigned kMaxFileRestarts = 3;
static_assert(CZELVDownloaderDlg::MAX_DOWNLOAD_SIZE - 1 <= static_cast<ULONGLONG>(INT_MAX),
              "every position of a range text fits an int");

// The worker thread's run has set its start event: the resume that started it goes on.
thread_local bool t_bStartSignalled = false;

void SignalStart(HANDLE hEvent) {
    t_bStartSignalled = true;
    SetEvent(hEvent);
}

const char* FaultText(int nFault) {
    switch (nFault) {
        case DL_FAULT_STATUS:
            return "the answer is neither a partial content nor the whole file";
        case DL_FAULT_RANGE_START:
            return "the answer's Content-Range starts after the position asked for";
        case DL_FAULT_RANGE_END:
            return "the answer's Content-Range ends before the position asked for";
        case DL_FAULT_SIZE_CHANGED:
            return "the answer names another file size than the header request gave";
        case DL_FAULT_RANGES_IGNORED:
            return "the server ignored the range and sent the whole file";
        case DL_FAULT_FILE:
            return "the output file could not be positioned or written";
        case DL_FAULT_OVERRUN:
            return "the server sent more than the range; the rest was dropped";
        case DL_FAULT_PAST_CLAIM:
            return "the server sent more bytes than its Content-Range claims; the rest was dropped";
        case DL_FAULT_FILE_CHANGED:
            return "the server answered If-Range with the whole file: its file has changed";
        case DL_FAULT_OTHER_VERSION:
            return "the answer names another version of the file than the one whose ranges are "
                   "held";
        case DL_FAULT_ENCODED:
            return "the server sent the file with a content encoding, so the bytes are not the "
                   "file's";
        case DL_FAULT_LENGTH:
            return "the answer's Content-Length is not the length that its Content-Range names";
        default:
            return "";
    }
}

}  // namespace

UINT CZELVDownloaderDlg::PerformDownload(LPVOID pParam) {
    // Ends the run on every way out, an exception's too: the resume that started it is waiting
    // for its start event, and what it uses is kept until it is counted as ended.
    struct RunEnd {
        CZELVDownloaderDlg* pDlg;
        ~RunEnd() { pDlg->EndRun(); }
    };
    auto* pDlg = static_cast<CZELVDownloaderDlg*>(pParam);
    t_bStartSignalled = false;
    const RunEnd end{pDlg};
    pDlg->RunTransfers();
    return 0;
}

void CZELVDownloaderDlg::EndRun() {
    if (!t_bStartSignalled) {
        // Ended before its set-up was complete, while the resume that started it waits: the
        // download is paused, and the state display that follows that resume says why.
        m_nStatus = STATUS_PAUSED;
        KillTimer(IDT_PROGRESS);
        try {
            m_strResumeRefusal = LoadText(IDS_RUN_FAILED);
            m_logFile.WriteLog(m_strResumeRefusal, FALSE, LOG_FATAL);
        } catch (...) {
            // Nothing more can be said; the state is right without it.
        }
        SignalStart(m_hEvent);
    }
    // Also a run that never opened its file, or whose exception closed it on the way out.
    SetEvent(m_hRunFileClosed);
    // Last: once counted as ended, the run may no longer touch the dialog.
    m_nLiveWorkers.fetch_sub(1);
}

DWORD CZELVDownloaderDlg::RangeStart(int nIndex, int nSplit) const {
    return static_cast<DWORD>(nIndex) * (m_nServerFileSize / static_cast<DWORD>(nSplit));
}

ULONGLONG CZELVDownloaderDlg::RangeEnd(int nIndex, int nSplit) const {
    // 64-bit, so that a range of no bytes (a file smaller than the split) ends where it starts.
    const ULONGLONG ullChunk = m_nServerFileSize / static_cast<DWORD>(nSplit);
    if (nIndex == nSplit - 1)
        return m_nServerFileSize;
    return (static_cast<ULONGLONG>(nIndex) + 1) * ullChunk;
}

BOOL CZELVDownloaderDlg::RecordsFit(int nSplit) const {
    if (m_pDLInfo == NULL || m_nRecordsSize != m_nServerFileSize)
        return FALSE;
    for (int i = 0; i < nSplit; ++i) {
        const DLInfo& info = m_pDLInfo[i];
        if (info.nMode != MODE_DOWNLOAD || info.nIndex != i ||
            !RangeHolds(i, nSplit, info.dwStartRange, info.dwWrittenBytes.load()))
            return FALSE;
    }
    return TRUE;
}

BOOL CZELVDownloaderDlg::RangeHolds(int nIndex, int nSplit, DWORD dwStart, DWORD dwWritten) const {
    return dwStart == RangeStart(nIndex, nSplit) &&
           dwStart + static_cast<ULONGLONG>(dwWritten) <= RangeEnd(nIndex, nSplit);
}

BOOL CZELVDownloaderDlg::RecordsHoldEveryByte(int nSplit) const {
    for (int i = 0; i < nSplit; ++i) {
        const DLInfo& info = m_pDLInfo[i];
        if (info.dwStartRange + static_cast<ULONGLONG>(info.dwWrittenBytes.load()) !=
            RangeEnd(i, nSplit))
            return FALSE;
    }
    return TRUE;
}

void CZELVDownloaderDlg::FillFreshRecords(int nSplit, CFile* pFile) {
    for (int i = 0; i < nSplit; ++i) {
        DLInfo& info = m_pDLInfo[i];
        info.nMode = MODE_DOWNLOAD;
        info.nIndex = i;
        info.pFile = pFile;
        info.dwStartRange = RangeStart(i, nSplit);
        info.dwWrittenBytes.store(0);
        info.dwSyncedBytes.store(0);
    }
    m_nRecordsSize = m_nServerFileSize;
}

void CZELVDownloaderDlg::RunTransfers() {
    m_logFile.WriteLog("+++++ PerformDownload()", FALSE, LOG_INFO);
    if (!m_bRangesByte)
        m_nSplitNum = 1;
    int nSplit = m_nSplitNum;

    CCurlUse curlUse;
    m_logFile.WriteLog("curl_multi_init", FALSE, LOG_INFO);
    CURLM* multi = curl_multi_init();
    if (multi == NULL) {
        SignalStart(m_hEvent);
        m_logFile.WriteLog("FAILED to load commponents!!", TRUE, LOG_FATAL);
        MessageHandler("", "");
        return;
    }

    m_logFile.WriteLog("check m_pDLInfo", FALSE, LOG_INFO);
    BOOL bResume = FALSE;
    if (m_pDLInfo != NULL) {
        // Records that a failed run left unfilled, or that were made for another size or split,
        // cannot say where the file's bytes are.
        bResume = RecordsFit(nSplit);
        if (!bResume)
            m_logFile.WriteLog(
                "The saved progress does not fit this download; every range starts "
                "again",
                FALSE, LOG_INFO);
    } else {
        m_pDLInfo = new DLInfo[static_cast<size_t>(nSplit)]();
    }

    CFile file;
    if (!OpenOutputFile(file, bResume)) {
        // Nothing runs: the download is paused, and the state display that follows the resume
        // shows it with the reason. All of it before the start event, while that resume waits.
        const CString strText = LoadText(IDS_OPEN_FILE_FAILED);
        m_logFile.WriteLog(strText, FALSE, LOG_FATAL);
        // The tries may have dropped the saved keys of progress that the file still holds.
        if (bResume && !SaveRegConnectionInfo())
            m_logFile.WriteLog(LoadText(IDS_PROGRESS_NOT_SAVED), FALSE, LOG_ERROR);
        m_strResumeRefusal = strText;
        m_nStatus = STATUS_PAUSED;
        SignalStart(m_hEvent);
        curl_multi_cleanup(multi);
        return;
    }
    if (!bResume)
        FillFreshRecords(nSplit, &file);
    WriteLogLine(LOG_INFO, "Detect this resume download ? %d", bResume);

    // A resumed range is asked for only if the server's file is still the one it came from.
    curl_slist* pIfRange = NULL;
    if (bResume && !m_strRecordsValidator.IsEmpty())
        pIfRange = curl_slist_append(NULL, "If-Range: " + m_strRecordsValidator);
    std::vector<CURL*> handles(static_cast<size_t>(nSplit), nullptr);
    int nAdded = AddTransfers(multi, handles, file, pIfRange, TRUE);

    WriteLogLine(LOG_INFO, "Add total %d connections in multi-handle! Start to PERFORM~", nAdded);
    int nSucceeded = 0;
    int nRunning = 0;
    BOOL bRangesIgnored = FALSE;
    // Why the first transfer that failed was refused; empty when none was.
    CString strRefusal;
    unsigned nRestarts = 0;
    // After too many changes of the server's file: one request for the whole file, and whether
    // its answer's validator is already the one the records are held under.
    BOOL bWhole = FALSE;
    BOOL bWholeNamed = FALSE;
    SetTimer(IDT_PROGRESS, PROGRESS_TIMER_MS, NULL);

    do {
        const CURLMcode mc = curl_multi_perform(multi, &nRunning);
        if (mc > 0)
            WriteLogLine(LOG_ERROR, "Got Multi-Handle error == %d", mc);
        if (m_nStatus != STATUS_DOWNLOADING) {
            m_logFile.WriteLog("** Force to PAUSE all connections.", FALSE, LOG_INFO);
            for (CURL* easy : handles) {
                if (easy != NULL)
                    curl_easy_pause(easy, CURLPAUSE_ALL);
            }
            break;
        }
        int nChange = DL_FAULT_NONE;
        CString strNewValidator;
        int nQueued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &nQueued)) {
            int j = 0;
            while (j < nSplit && handles[static_cast<size_t>(j)] != msg->easy_handle)
                ++j;
            if (j == nSplit) {
                WriteLogLine(LOG_ERROR, "**Connection%d : FAILED %d -- %s", j, msg->data.result,
                             curl_easy_strerror(msg->data.result));
                continue;
            }
            const int nFault = m_pDLInfo[j].nFault;
            if (TransferEnded(j, msg->data.result))
                ++nSucceeded;
            else if (strRefusal.IsEmpty() && nFault != DL_FAULT_NONE)
                strRefusal = FaultText(nFault);
            // Only a whole answer to a range that does not start at 0 shows that ranges are
            // ignored: a cache may answer the first range whole and serve the others.
            if (nFault == DL_FAULT_RANGES_IGNORED)
                bRangesIgnored = TRUE;
            if ((nFault == DL_FAULT_FILE_CHANGED || nFault == DL_FAULT_OTHER_VERSION) &&
                nChange == DL_FAULT_NONE) {
                nChange = nFault;
                strNewValidator = AnswerValidator(msg->easy_handle);
            }
        }
        if (nChange != DL_FAULT_NONE) {
            // Nothing of the answers was written; the held ranges belong to the old file.
            RemoveTransfers(multi, handles);
            curl_slist_free_all(pIfRange);
            pIfRange = NULL;
            nSucceeded = 0;
            nAdded = 0;
            nRunning = 0;
            strRefusal.Empty();
            if (++nRestarts > kMaxFileRestarts) {
                // A server whose validator changes on every answer never gives two ranges of one
                // version; one answer cannot be spliced.
                WriteLogLine(LOG_ERROR,
                             "The server's file changed %u times during this run; it is fetched "
                             "whole, in one request from zero",
                             nRestarts);
                bWhole = TRUE;
                // Every count at zero before the split falls: the progress tick sums no stale one.
                FillFreshRecords(nSplit, &file);
                nSplit = 1;
                m_nSplitNum = 1;
                handles.assign(1, nullptr);
            } else {
                WriteLogLine(LOG_ERROR, "Restart %u of at most %u of every range from zero",
                             nRestarts, kMaxFileRestarts);
            }
            if (StartAgainFromZero(file, nSplit, strNewValidator, nChange)) {
                nAdded = AddTransfers(multi, handles, file, NULL, !bWhole);
                nRunning = nAdded;
            } else {
                nAdded = 1;  // none succeeded: the run ends as dropped, and is resumed
            }
        }
        if (bWhole && !bWholeNamed && handles[0] != NULL && m_pDLInfo[0].nAnswer > 0) {
            // The file's bytes now come from this answer alone: what is saved counts under its
            // validator, so that a later resume asks for this version.
            bWholeNamed = TRUE;
            m_strRecordsValidator = AnswerValidator(handles[0]);
            m_strServerValidator = m_strRecordsValidator;
            ForgetSavedConnections();
        }
        SignalStart(m_hEvent);
        // libcurl itself failed: the transfers still under way end with the run, as dropped.
        if (mc > 0)
            break;
        if (nRunning != 0) {
            const CURLMcode pc = curl_multi_poll(multi, NULL, 0, kPollMs, NULL);
            if (pc != CURLM_OK) {
                WriteLogLine(LOG_ERROR, "Got Multi-Handle poll error == %d", pc);
                break;
            }
        }
    } while (nRunning != 0);
    // Also a run that leaves before its first pass: the resume that started it waits for this.
    SignalStart(m_hEvent);

    // Records that hold every byte make a complete download, whatever the transfers reported:
    // the progress tick completes it, and neither the split nor the drop path may intervene.
    const BOOL bAllHeld = RecordsHoldEveryByte(nSplit);
    if (bRangesIgnored && m_nSplitNum > 1 && !bAllHeld)
        TreatServerAsWithoutRanges();

    SyncOutputFile(file, nSplit);
    if (m_nStatus == STATUS_DOWNLOADING && nSucceeded != nAdded && !bAllHeld) {
        m_logFile.WriteLog("Detect this download process is dropped!!", FALSE, LOG_ERROR);
        ConnectionsDropped(strRefusal);
    }

    RemoveTransfers(multi, handles);
    curl_slist_free_all(pIfRange);
    m_logFile.WriteLog("curl_multi_cleanup", FALSE, LOG_INFO);
    curl_multi_cleanup(multi);
    m_logFile.WriteLog("curl_global_cleanup", FALSE, LOG_INFO);
    m_logFile.WriteLog("close download file", FALSE, LOG_INFO);
    file.Abort();
    // Nothing below touches the file or the records: a completion waiting for this goes on
    // during the pause.
    SetEvent(m_hRunFileClosed);
    Sleep(kEndPauseMs);
    m_logFile.WriteLog("----- PerformDownload()", FALSE, LOG_INFO);
}

int CZELVDownloaderDlg::AddTransfers(CURLM* multi, std::vector<CURL*>& handles, CFile& file,
                                     curl_slist* pIfRange, BOOL bCheckVersion) {
    const int nSplit = static_cast<int>(handles.size());
    int nAdded = 0;
    for (int i = 0; i < nSplit; ++i) {
        DLInfo& info = m_pDLInfo[i];
        const ULONGLONG ullPos =
            static_cast<ULONGLONG>(info.dwStartRange) + info.dwWrittenBytes.load();
        const ULONGLONG ullEnd = RangeEnd(i, nSplit);
        const BOOL bFinished = ullPos >= ullEnd;  // or a range of no bytes
        CURL* easy = curl_easy_init();
        handles[static_cast<size_t>(i)] = easy;
        if (easy == NULL) {
            // A finished range needs no transfer; an unfinished one counts as added and never
            // succeeds: the run ends as dropped.
            if (!bFinished) {
                WriteLogLine(LOG_ERROR, "**Connection%d : FAILED -- no transfer could be made", i);
                ++nAdded;
            }
            continue;
        }
        curl_easy_setopt(easy, CURLOPT_URL, m_strURL.GetString());
        SetCurlProxy(easy, i);
        if (bFinished)
            continue;
        // Every position lies below the largest download, so it fits an int.
        CString strRange;
        if (i < nSplit - 1)
            strRange.Format("%d-%d", static_cast<int>(ullPos), static_cast<int>(ullEnd - 1));
        else
            strRange.Format("%d-", static_cast<int>(ullPos));
        info.pFile = &file;
        info.ullRangeEnd = ullEnd;
        info.pEasy = easy;
        info.ullAnswerEnd = 0;
        info.nAnswer = 0;
        info.ullSkip = 0;
        info.nFault = DL_FAULT_NONE;
        info.ullServerSize = m_nServerFileSize;
        info.pValidator =
            bCheckVersion && !m_strRecordsValidator.IsEmpty() ? &m_strRecordsValidator : nullptr;
        info.bIfRange = pIfRange != NULL;
        curl_easy_setopt(easy, CURLOPT_RANGE, strRange.GetString());
        if (pIfRange != NULL)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, pIfRange);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlWriteCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &info);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, TRANSFER_CONNECT_TIMEOUT);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        WriteLogLine(LOG_INFO, "Add curl connect %d and its range :%s", i, strRange.GetString());
        // One that cannot be added counts as added as well, and never succeeds.
        const CURLMcode mc = curl_multi_add_handle(multi, easy);
        if (mc != CURLM_OK)
            WriteLogLine(LOG_ERROR, "**Connection%d : FAILED -- the transfer was not added: %s", i,
                         curl_multi_strerror(mc));
        ++nAdded;
    }
    return nAdded;
}

void CZELVDownloaderDlg::RemoveTransfers(CURLM* multi, std::vector<CURL*>& handles) {
    for (CURL*& easy : handles) {
        m_logFile.WriteLog("curl_multi_remove_handle", FALSE, LOG_INFO);
        if (easy != NULL)
            curl_multi_remove_handle(multi, easy);
        m_logFile.WriteLog("curl_easy_cleanup", FALSE, LOG_INFO);
        if (easy != NULL)
            curl_easy_cleanup(easy);
        easy = NULL;
    }
}

void CZELVDownloaderDlg::RestartRanges(CFile& file, const CString& strValidator) {
    m_strServerValidator = strValidator;
    m_strRecordsValidator = strValidator;
    // A kill between the two must not leave keys that count bytes the file lost.
    ForgetSavedConnections();
    file.SetLength(m_nServerFileSize);
}

BOOL CZELVDownloaderDlg::StartAgainFromZero(CFile& file, int nSplit, const CString& strValidator,
                                            int nFault) {
    FillFreshRecords(nSplit, &file);
    m_logFile.WriteLog(nFault == DL_FAULT_FILE_CHANGED
                           ? "The file on the server is no longer the one whose ranges were kept "
                             "(If-Range was answered with the whole file); every range starts "
                             "again from zero"
                           : "The file on the server is no longer the one whose ranges were kept "
                             "(an answer names another validator); every range starts again "
                             "from zero",
                       FALSE, LOG_ERROR);
    try {
        RestartRanges(file, strValidator);
    } catch (CException* e) {
        e->Delete();
        m_logFile.WriteLog("set the length of the download file failed", FALSE, LOG_ERROR);
        return FALSE;
    }
    return TRUE;
}

BOOL CZELVDownloaderDlg::TransferEnded(int j, int nResult) {
    DLInfo& info = m_pDLInfo[j];
    const ULONGLONG ullEnd = info.ullRangeEnd;
    const BOOL bComplete =
        static_cast<ULONGLONG>(info.dwStartRange) + info.dwWrittenBytes.load() == ullEnd;
    if (info.nFault != DL_FAULT_NONE)
        WriteLogLine(LOG_ERROR, "**Connection%d : %s", j, FaultText(info.nFault));
    if (bComplete && (nResult == CURLE_OK || info.nFault == DL_FAULT_OVERRUN)) {
        WriteLogLine(LOG_INFO, "**Connection%d : Succeeded to complete task.", j);
        return TRUE;
    }
    if (nResult == CURLE_OK) {
        WriteLogLine(LOG_ERROR,
                     "**Connection%d : FAILED -- the server ended the answer with %u of the "
                     "range's %u bytes",
                     j, info.dwWrittenBytes.load(),
                     static_cast<unsigned>(ullEnd - info.dwStartRange));
        return FALSE;
    }
    WriteLogLine(LOG_ERROR, "**Connection%d : FAILED %d -- %s", j, nResult,
                 curl_easy_strerror(static_cast<CURLcode>(nResult)));
    return FALSE;
}
