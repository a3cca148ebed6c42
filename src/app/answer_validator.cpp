// The headers of a transfer's last answer, and the validator that ties a range to the file
// whose bytes it holds.
#include <curl/curl.h>

#include "app/dl_info.h"

CString AnswerHeader(CURL* curl, const char* name) {
    struct curl_header* pHeader = NULL;
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &pHeader) != CURLHE_OK ||
        pHeader == NULL || pHeader->value == NULL)
        return CString();
    CString strValue = pHeader->value;
    strValue.Trim();
    return strValue;
}

CString AnswerValidator(CURL* curl) {
    const CString strETag = AnswerHeader(curl, "ETag");
    if (!strETag.IsEmpty() && !(strETag.Left(2) == "W/"))
        return strETag;
    return AnswerHeader(curl, "Last-Modified");
}
