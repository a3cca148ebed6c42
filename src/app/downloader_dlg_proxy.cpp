// The system proxy and the proxy-settings link.
#include <cstring>
#include <string>
#include <vector>

#include "app/config_proxy_dlg.h"
#include "app/downloader_dlg.h"
#include "platform/base/lasterror.h"
#include "platform/shell/inet.h"

namespace {

bool IsListSeparator(char ch) {
    return ch == ';' || ch == ' ' || ch == '\t';
}

std::string Lower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

// The scheme of a URL in lower case; a URL without one is taken as http, as the transfers take
// it.
std::string SchemeOf(const std::string& url) {
    const size_t end = url.find("://");
    return end == std::string::npos ? std::string("http") : Lower(url.substr(0, end));
}

// "http://host:port/" -> "host:port": the transfers are handed the proxy's address alone.
std::string AddressOf(std::string entry) {
    const size_t scheme = entry.find("://");
    if (scheme != std::string::npos)
        entry.erase(0, scheme + 3);
    return entry.substr(0, entry.find('/'));
}

}  // namespace

CString CZELVDownloaderDlg::ProxyForURL() const {
    // Without a '=' the text is one proxy for every scheme, as the proxy dialog writes it.
    const std::string setting = m_strProxy.GetString();
    if (setting.find('=') == std::string::npos)
        return m_strProxy;
    // A list of entries ("http=a:1;https=b:2", also parted by blanks): an entry without a
    // scheme serves the schemes that have none of their own, and a list without an entry for
    // the URL's scheme means a direct connection.
    const std::string scheme = SchemeOf(m_strURL.GetString());
    std::string forAll;
    bool forAllFound = false;
    size_t at = 0;
    while (at < setting.size()) {
        size_t end = at;
        while (end < setting.size() && !IsListSeparator(setting[end]))
            ++end;
        const std::string entry = setting.substr(at, end - at);
        at = end + 1;
        if (entry.empty())
            continue;
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (!forAllFound) {
                forAll = AddressOf(entry);
                forAllFound = true;
            }
        } else if (Lower(entry.substr(0, equals)) == scheme) {
            return CString(AddressOf(entry.substr(equals + 1)).c_str());
        }
    }
    return CString(forAll.c_str());
}

BOOL CZELVDownloaderDlg::GetProxySetting() {
    m_logFile.WriteLog("+++++ GetProxySetting()", FALSE, LOG_INFO);
    BOOL bResult = TRUE;

    DWORD dwSize = 0;
    if (!InternetQueryOptionA(NULL, INTERNET_OPTION_PROXY, NULL, &dwSize)) {
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            std::vector<BYTE> buffer(dwSize);
            bResult = InternetQueryOptionA(NULL, INTERNET_OPTION_PROXY, buffer.data(), &dwSize);
            if (bResult && buffer.size() >= sizeof(INTERNET_PROXY_INFO)) {
                INTERNET_PROXY_INFO info;
                memcpy(&info, buffer.data(), sizeof info);
                // A direct setting that still carries a list gives that list.
                if (info.lpszProxy != NULL)
                    m_strProxy = info.lpszProxy;
            }
        } else {
            bResult = FALSE;
        }
    }

    // A list stays whole: the URL may change with the product, and each probe and transfer
    // takes the entry of the scheme it is for (ProxyForURL).
    m_logFile.WriteLog("Get Proxy string is : " + m_strProxy, FALSE, LOG_INFO);
    m_logFile.WriteLog("----- GetProxySetting()", FALSE, LOG_INFO);
    return bResult;
}

void CZELVDownloaderDlg::OnBnClickedProxy() {
    CConfigProxyDlg dlg;
    // The dialog shows the proxy that the download takes, one host and port.
    dlg.m_strProxy = ProxyForURL();
    dlg.m_strProxyUser = m_strProxyUser;
    dlg.m_strProxyPassword = m_strProxyPassword;
    if (dlg.DoModal() != IDOK)
        return;

    m_strProxy = dlg.m_strProxy;
    m_strProxyUser = dlg.m_strProxyUser;
    m_strProxyPassword = dlg.m_strProxyPassword;
    // The password is user data: it never goes into the log.
    m_logFile.WriteLog("Get User proxy input::", FALSE, LOG_INFO);
    m_logFile.WriteLog(m_strProxy, FALSE, LOG_INFO);
    m_logFile.WriteLog(m_strProxyUser, FALSE, LOG_INFO);
}
