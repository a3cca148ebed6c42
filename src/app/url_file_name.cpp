#include "app/url_file_name.h"

namespace {
// The URL without its query and fragment.
CString PathPart(const CString& strURL) {
    int nEnd = strURL.GetLength();
    for (char cMark : {'?', '#'}) {
        const int nAt = strURL.Find(cMark);
        if (nAt >= 0 && nAt < nEnd)
            nEnd = nAt;
    }
    return strURL.Left(nEnd);
}
}  // namespace

CString FileNameOfURL(const CString& strURL) {
    // The query and fragment name no file: a signed link's would give a name of hundreds of
    // characters that no file system takes.
    const CString strPath = PathPart(strURL);
    CString strName = strPath.Mid(strPath.ReverseFind('/') + 1);
    strName = strName.Mid(strName.ReverseFind('\\') + 1);
    if (strName == "." || strName == "..")
        strName.Empty();
    return strName;
}
