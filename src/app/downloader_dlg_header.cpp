// The header request that probes the download URL, and the texts of libcurl's result codes.
#include <curl/curl.h>

#include "app/curl_use.h"
#include "app/dl_info.h"
#include "app/downloader_dlg.h"
#include "app/resource_text.h"

namespace {
// The proxy options that the probe and every transfer share (libcurl copies the texts).
void SetProxyOptions(CURL* curl, const CString& strProxy, const CString& strUser,
                     const CString& strPassword, CLogFile& log, int nConnection) {
    // Stays empty when there is no user, so the credential set at the end is then an empty text.
    CString strUserPwd;
    curl_easy_setopt(curl, CURLOPT_PROXY, strProxy.GetString());
    if (!strUser.IsEmpty()) {
        strUserPwd.Format("%s:%s", strUser.GetString(), strPassword.GetString());
        // Basic, digest and NTLM are all offered, and libcurl uses one that the proxy announces.
        const CURLcode res =
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH,
                             static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM));
        if (res != CURLE_OK) {
            // A negative number marks the header probe, which passes -1, so the log line names no
            // connection.
            if (nConnection < 0)
                log.WriteLogFormat(LOG_FATAL, "Set proxy authentication method error [%d]", res);
            else
                log.WriteLogFormat(LOG_FATAL,
                                   "Set proxy authentication method for %dth connection error [%d]",
                                   nConnection, res);
        }
    }
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, strUserPwd.GetString());
}
}  // namespace

void CZELVDownloaderDlg::SetCurlProxy(void* curl, int nConnection) {
    // Chosen at each hand-off, so that the proxy follows the URL actually downloaded.
    SetProxyOptions(static_cast<CURL*>(curl), ProxyForURL(), m_strProxyUser, m_strProxyPassword,
                    m_logFile, nConnection);
}

// Returns TRUE only for a 200 answer within the size limit, and only then overwrites the file
// size, the range support and the validator; every other outcome is logged and leaves those three
// as they were.
BOOL CZELVDownloaderDlg::CheckHTTPHeader() {
    m_logFile.WriteLog("+++++ CheckHTTPHeader()", FALSE, LOG_INFO);
    BOOL bResult = FALSE;
    HTTPHeaderInfo headerInfo;
    CCurlUse curlUse;

    CURL* curl = curl_easy_init();
    if (curl == NULL) {
        m_logFile.WriteLog("FAILED to load commponents!!", TRUE, LOG_FATAL);
        MessageHandler("", "");
        m_logFile.WriteLog("----- CheckHTTPHeader()", FALSE, LOG_INFO);
        return FALSE;
    }

    curl_easy_setopt(curl, CURLOPT_URL, m_strURL.GetString());
    SetCurlProxy(curl, -1);
    // With headers on and no body this is a HEAD request: the header lines go through
    // CurlWriteCallback into headerInfo.
    curl_easy_setopt(curl, CURLOPT_HEADER, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &headerInfo);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWriteCallback);
    // Bounds only the connect; the total timeout below bounds the whole exchange.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, HEADER_CONNECT_TIMEOUT);
    // A server that accepts and never answers must not hold the window for ever.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_nHeaderTimeout);

    // Blocks the caller until an answer, an error or the timeout; the start and resume commands
    // call it from the dialog's thread.
    const CURLcode res = curl_easy_perform(curl);
    if (res != CURLE_OK) {
        m_logFile.WriteLog(GetCurlErrorText(res), TRUE, LOG_ERROR);
        WriteLogLine(LOG_ERROR, "cURL return code is %d", res);
        MessageHandler(LoadText(IDS_ERROR_CAPTION),
                       FormatText(IDS_DOWNLOAD_FAILED, m_strURL.GetString()));
    } else {
        long nCode = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &nCode);
        // Checked on the 64-bit length before the 32-bit one is taken, so a size the narrow field
        // cannot hold is refused here.
        if (nCode == 200 && headerInfo.ullContentLength > MAX_DOWNLOAD_SIZE) {
            // Offsets are 32-bit and range texts signed: such a file cannot be placed.
            WriteLogLine(LOG_ERROR, "File size %llu is beyond the largest download %llu",
                         static_cast<unsigned long long>(headerInfo.ullContentLength),
                         static_cast<unsigned long long>(MAX_DOWNLOAD_SIZE));
            MessageHandler(LoadText(IDS_ERROR_CAPTION),
                           FormatText(IDS_FILE_TOO_LARGE, m_strURL.GetString()));
        } else if (nCode == 200) {
            // A 200 without a length leaves 0 here, which the start and resume commands refuse.
            m_nServerFileSize = headerInfo.dwContentLength;
            m_bRangesByte = headerInfo.bRangesByte;
            m_strServerValidator = AnswerValidator(curl);
            WriteLogLine(LOG_INFO,
                         "Succeeded to check connection!! File size is %u; support ranges = %d",
                         m_nServerFileSize, m_bRangesByte.load());
            bResult = TRUE;
        } else {
            // Any other status ends here, a 302 included, since the probe does not follow
            // redirects.
            m_logFile.WriteLog(FormatText(IDS_HTTP_STATUS_ERROR, static_cast<int>(nCode),
                                          headerInfo.strFirstLine.GetString()),
                               TRUE, LOG_ERROR);
        }
    }

    // Reached on every path after a successful init, so the handle is always released.
    curl_easy_cleanup(curl);
    m_logFile.WriteLog("----- CheckHTTPHeader()", FALSE, LOG_INFO);
    return bResult;
}

CString CZELVDownloaderDlg::GetCurlErrorText(CURLcode code) {
    CString strText;
    // The unsigned cast turns a negative code into a large number, so it fails the range test.
    const unsigned nCode = static_cast<unsigned>(code);
    // Codes 0 to 92 map to consecutive string IDs; code 7, for example, loads IDS_CURL_ERROR_BASE
    // + 7. A code without a string falls to the generic text.
    if (nCode <= 92 && strText.LoadString(IDS_CURL_ERROR_BASE + nCode))
        return strText;
    return FormatText(IDS_CURL_ERROR_UNKNOWN, static_cast<int>(code));
}
