// The one libcurl write function: header lines of the probe, or a range's bytes.
//
// A range's bytes land only where its answer says they belong: the answer is checked once,
// on its first bytes, against what was asked (status, Content-Range and the length it names,
// size, encoding, the version of the file the record holds), bytes that the
// record already holds are skipped, and bytes past the range, or past what the answer itself
// claims to carry, are never written. A refused answer or a failing write ends the transfer (a
// short count makes libcurl fail it), and the worker reports the cause that the record carries.
#include <curl/curl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/content_range.h"
#include "app/dl_info.h"
#include "platform/base/exceptions.h"

namespace {

// The lower-cased line is the header `name` (lower case): the name, blanks, then its colon.
bool StartsWithName(const CString& strLower, const char* name) {
    const int nName = static_cast<int>(std::strlen(name));
    if (!(strLower.Left(nName) == name))
        return false;
    int i = nName;
    while (i < strLower.GetLength() && (strLower[i] == ' ' || strLower[i] == '\t'))
        ++i;
    return i < strLower.GetLength() && strLower[i] == ':';
}

void ReadHeaderLine(HTTPHeaderInfo* pInfo, const char* data, size_t total) {
    CString strLine(data, static_cast<int>(total));
    if (pInfo->strFirstLine.IsEmpty()) {
        pInfo->strFirstLine = strLine;
    } else if (strLine.Left(5) == "HTTP/") {
        // A later answer of the same request (after a proxy's 407, say): only its own header
        // lines describe the file.
        pInfo->dwContentLength = 0;
        pInfo->ullContentLength = 0;
        pInfo->bRangesByte = FALSE;
    }
    CString strLower = strLine;
    strLower.MakeLower();
    // Only the headers themselves: a name merely containing these (X-Original-Content-Length)
    // describes something else.
    if (StartsWithName(strLower, "content-length")) {
        const int nColon = strLower.ReverseFind(':');
        const CString strValue = nColon >= 0 ? strLower.Mid(nColon + 1) : strLower;
        unsigned long long ullValue = 0;
        if (std::sscanf(strValue.GetString(), "%llu", &ullValue) != 1)
            ullValue = 0;
        pInfo->ullContentLength = ullValue;
        pInfo->dwContentLength = static_cast<DWORD>(ullValue);
    } else if (strLower.Find("accept-ranges: bytes") == 0) {
        pInfo->bRangesByte = TRUE;
    }
}

// The body is the file's bytes only without a content encoding, or with "identity".
bool Encoded(CURL* curl) {
    CString strEncoding = AnswerHeader(curl, "Content-Encoding");
    strEncoding.MakeLower();
    return !strEncoding.IsEmpty() && !(strEncoding == "identity");
}

// The answer names a version of the file other than the one the record's bytes come from: its
// validator differs (one without any says nothing), or, asked with If-Range, its whole file
// came without the validator sent.
bool OtherVersion(const DLInfo* pInfo, bool bWhole) {
    if (pInfo->pValidator == nullptr)
        return false;
    const CString strValidator = AnswerValidator(pInfo->pEasy);
    if (bWhole && pInfo->bIfRange)
        return strValidator != *pInfo->pValidator;
    return !strValidator.IsEmpty() && strValidator != *pInfo->pValidator;
}

// Decides once per transfer whether and how its answer can be placed in the record's range.
void CheckAnswer(DLInfo* pInfo) {
    const ULONGLONG ullPos =
        static_cast<ULONGLONG>(pInfo->dwStartRange) + pInfo->dwWrittenBytes.load();
    long nCode = 0;
    curl_easy_getinfo(pInfo->pEasy, CURLINFO_RESPONSE_CODE, &nCode);
    curl_off_t nLength = -1;
    curl_easy_getinfo(pInfo->pEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength);
    pInfo->nAnswer = -1;
    if ((nCode == 200 || nCode == 206) && Encoded(pInfo->pEasy)) {
        pInfo->nFault = DL_FAULT_ENCODED;
        return;
    }

    if (nCode == 206) {
        ContentRange range;
        if (!ParseContentRange(AnswerHeader(pInfo->pEasy, "Content-Range").GetString(), &range)) {
            pInfo->nFault = DL_FAULT_STATUS;
            return;
        }
        if (range.bTotalKnown && range.ullTotal != pInfo->ullServerSize) {
            pInfo->nFault = DL_FAULT_SIZE_CHANGED;
            return;
        }
        if (nLength >= 0 && static_cast<ULONGLONG>(nLength) != range.ullLast - range.ullFirst + 1) {
            pInfo->nFault = DL_FAULT_LENGTH;
            return;
        }
        // A server or cache that ignores If-Range sends the new file's bytes as a range.
        if (OtherVersion(pInfo, false)) {
            pInfo->nFault = DL_FAULT_OTHER_VERSION;
            return;
        }
        if (range.ullFirst > ullPos) {
            pInfo->nFault = DL_FAULT_RANGE_START;
            return;
        }
        if (range.ullLast < ullPos) {
            pInfo->nFault = DL_FAULT_RANGE_END;
            return;
        }
        pInfo->ullSkip = ullPos - range.ullFirst;
        pInfo->ullAnswerEnd = range.ullLast + 1;
        pInfo->nAnswer = 1;
        return;
    }
    if (nCode == 200) {
        // The whole file from its first byte: only a range that starts there can use it.
        if (nLength >= 0 && static_cast<ULONGLONG>(nLength) != pInfo->ullServerSize) {
            pInfo->nFault = DL_FAULT_SIZE_CHANGED;
            return;
        }
        // A server that ignores ranges ignores If-Range too: only an answer that names the
        // same file may go on; any other is another file, none of whose bytes belong here.
        if (OtherVersion(pInfo, true)) {
            pInfo->nFault = pInfo->bIfRange ? DL_FAULT_FILE_CHANGED : DL_FAULT_OTHER_VERSION;
            return;
        }
        if (pInfo->dwStartRange != 0) {
            pInfo->nFault = DL_FAULT_RANGES_IGNORED;
            return;
        }
        pInfo->ullSkip = ullPos;
        pInfo->ullAnswerEnd = pInfo->ullServerSize;
        pInfo->nAnswer = 2;
        return;
    }
    pInfo->nFault = DL_FAULT_STATUS;
}

size_t WriteRange(DLInfo* pInfo, const char* data, size_t total) {
    if (pInfo->nAnswer == 0) {
        // Nothing may unwind through libcurl: an answer that cannot be checked is refused.
        try {
            CheckAnswer(pInfo);
        } catch (CException* e) {
            e->Delete();
            pInfo->nAnswer = -1;
        } catch (...) {
            pInfo->nAnswer = -1;
        }
    }
    if (pInfo->nAnswer < 0)
        return 0;  // refused: libcurl ends the transfer with a write error

    size_t nOffset = 0;
    if (pInfo->ullSkip > 0) {
        const size_t nSkip = pInfo->ullSkip < total ? static_cast<size_t>(pInfo->ullSkip) : total;
        pInfo->ullSkip -= nSkip;
        nOffset = nSkip;
    }
    const DWORD dwWritten = pInfo->dwWrittenBytes.load();
    const ULONGLONG ullPos = static_cast<ULONGLONG>(pInfo->dwStartRange) + dwWritten;
    // An answer's bytes past its own claim are not the bytes it names, whatever follows them.
    const bool bClaimFirst = pInfo->ullAnswerEnd < pInfo->ullRangeEnd;
    const ULONGLONG ullEnd = bClaimFirst ? pInfo->ullAnswerEnd : pInfo->ullRangeEnd;
    const ULONGLONG ullRoom = ullPos < ullEnd ? ullEnd - ullPos : 0;
    const size_t nAvailable = total - nOffset;
    const size_t nCount = nAvailable < ullRoom ? nAvailable : static_cast<size_t>(ullRoom);
    if (nCount > 0) {
        try {
            pInfo->pFile->Seek(static_cast<LONGLONG>(ullPos), CFile::begin);
            pInfo->pFile->Write(data + nOffset, static_cast<UINT>(nCount));
        } catch (CException* e) {
            e->Delete();
            pInfo->nFault = DL_FAULT_FILE;
            return 0;
        }
        pInfo->dwWrittenBytes.store(dwWritten + static_cast<DWORD>(nCount));
    }
    if (nCount < nAvailable) {
        // Past the range (which is then complete) or past the answer's claim (which leaves the
        // range short, for the drop path to resume): the rest is dropped and the transfer ended.
        if (pInfo->nFault == DL_FAULT_NONE)
            pInfo->nFault = bClaimFirst ? DL_FAULT_PAST_CLAIM : DL_FAULT_OVERRUN;
        return 0;
    }
    return total;
}

}  // namespace

size_t CurlWriteCallback(char* data, size_t size, size_t nmemb, void* userp) {
    const size_t total = size * nmemb;
    const int nMode = *static_cast<int*>(userp);
    if (nMode == MODE_CHECK_HEADER) {
        try {
            ReadHeaderLine(static_cast<HTTPHeaderInfo*>(userp), data, total);
        } catch (CException* e) {
            e->Delete();
            return 0;
        } catch (...) {
            return 0;
        }
        return total;
    }
    if (nMode == MODE_DOWNLOAD)
        return WriteRange(static_cast<DLInfo*>(userp), data, total);
    return total;
}
