#include "platform/shell/inet.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/lasterror.h"

namespace {

struct Proxy {
    std::string hostPort;  // empty: not set
    bool socks = false;
};

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The lower-case name wins; an empty value counts as unset.
std::string Variable(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        if (value != nullptr) {
            std::string text = Trim(value);
            if (!text.empty())
                return text;
        }
    }
    return std::string();
}

bool IsSocksScheme(const std::string& scheme) {
    if (scheme.size() < 5)
        return false;
    for (size_t i = 0; i < 5; ++i) {
        if ((scheme[i] | 0x20) != "socks"[i])
            return false;
    }
    return true;
}

// "scheme://user:password@host:port/path" -> "host:port". The last '@' ends the credentials,
// since a password typed raw may itself hold '/' or '@'.
Proxy ParseProxy(const std::string& value) {
    Proxy proxy;
    std::string rest = value;
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        proxy.socks = IsSocksScheme(rest.substr(0, scheme));
        rest = rest.substr(scheme + 3);
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
        rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    proxy.hostPort = Trim(rest);
    return proxy;
}

std::string ProxyText() {
    const Proxy http = ParseProxy(Variable("http_proxy", "HTTP_PROXY"));
    const Proxy https = ParseProxy(Variable("https_proxy", "HTTPS_PROXY"));
    const Proxy all = ParseProxy(Variable("all_proxy", "ALL_PROXY"));
    const std::string allHttp = all.socks ? std::string() : all.hostPort;
    const std::string forHttp = http.hostPort.empty() ? allHttp : http.hostPort;
    const std::string forHttps = https.hostPort.empty() ? allHttp : https.hostPort;
    const std::string socks = all.socks ? all.hostPort : std::string();

    if (socks.empty() && !forHttp.empty() && forHttp == forHttps &&
        (all.hostPort.empty() || all.hostPort == forHttp)) {
        return forHttp;
    }
    std::string text;
    const std::pair<const char*, const std::string*> entries[] = {
        {"http=", &forHttp}, {"https=", &forHttps}, {"socks=", &socks}};
    for (const auto& [prefix, hostPort] : entries) {
        if (hostPort->empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += prefix;
        text += *hostPort;
    }
    return text;
}

std::string BypassText() {
    const std::string list = Variable("no_proxy", "NO_PROXY");
    std::string text;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string entry = Trim(list.substr(pos, comma - pos));
        if (!entry.empty()) {
            if (!text.empty())
                text += ';';
            text += entry;
        }
        pos = comma + 1;
    }
    return text;
}

class Environment : public platform::ProxySettingSource {
  public:
    DWORD Read(std::string* proxy, std::string* bypass) override {
        *proxy = ProxyText();
        *bypass = BypassText();
        return ERROR_SUCCESS;
    }
};

std::atomic<platform::ProxySettingSource*> g_source{nullptr};

}  // namespace

platform::ProxySettingSource& platform::EnvironmentProxySetting() {
    static Environment environment;
    return environment;
}

platform::ProxySettingSource* platform::SetProxySettingSource(ProxySettingSource* source) {
    return g_source.exchange(source);
}

BOOL InternetQueryOptionA(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD bufferLength) {
    if (internet != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (option != INTERNET_OPTION_PROXY) {
        SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
    }
    if (bufferLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::ProxySettingSource* source = g_source.load();
    std::string proxy, bypass;
    const DWORD error =
        (source != nullptr ? *source : platform::EnvironmentProxySetting()).Read(&proxy, &bypass);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    const size_t proxySize = proxy.empty() ? 0 : proxy.size() + 1;
    const size_t bypassSize = bypass.empty() ? 0 : bypass.size() + 1;
    const size_t needed = sizeof(INTERNET_PROXY_INFO) + proxySize + bypassSize;
    if (buffer == nullptr || *bufferLength < needed) {
        *bufferLength = static_cast<DWORD>(needed);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }

    char* const base = static_cast<char*>(buffer);
    char* const proxyAt = base + sizeof(INTERNET_PROXY_INFO);
    char* const bypassAt = proxyAt + proxySize;
    INTERNET_PROXY_INFO info{};
    info.dwAccessType = proxy.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY;
    info.lpszProxy = proxy.empty() ? nullptr : proxyAt;
    info.lpszProxyBypass = bypass.empty() ? nullptr : bypassAt;
    if (proxySize != 0)
        std::memcpy(proxyAt, proxy.c_str(), proxySize);
    if (bypassSize != 0)
        std::memcpy(bypassAt, bypass.c_str(), bypassSize);
    // The caller's buffer need not be aligned for the record.
    std::memcpy(base, &info, sizeof info);
    *bufferLength = static_cast<DWORD>(needed);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
