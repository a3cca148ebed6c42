// The system proxy as the main dialog reads it and hands it on: the setting kept whole, the
// entry of the URL's scheme for each probe and transfer, a failed query that keeps the text
// held, the log lines of the detection, and the proxy dialog opened on a list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/base/lasterror.h"
#include "support/app/proxy_dialog_driver.h"
#include "support/app/proxy_variables.h"

namespace apptest {
namespace {

class ProxyTest : public ProxyVariablesTest {};

TEST_F(ProxyTest, TheSystemProxyIsReadWholeAndAnHttpURLTakesItsEntry) {
    using Vars = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        const char* name;
        Vars vars;
        const char* before;  // the proxy text held when the detection runs
        DWORD failWith;      // 0: the queries answer
        int callsFirst;
        const char* after;
        BOOL result;
        const char* forHttp;  // what the probe of an http URL is handed
    };
    const Case cases[] = {
        {"http entry of a list",
         {{"http_proxy", "a:1"}, {"https_proxy", "b:2"}},
         "",
         0,
         0,
         "http=a:1 https=b:2",
         TRUE,
         "a:1"},
        {"http entry alone",
         {{"http_proxy", "http://proxy.lan:3128"}},
         "",
         0,
         0,
         "http=proxy.lan:3128",
         TRUE,
         "proxy.lan:3128"},
        {"one host and port for all",
         {{"all_proxy", "p:3128"}},
         "",
         0,
         0,
         "p:3128",
         TRUE,
         "p:3128"},
        {"a host without a port",
         {{"all_proxy", "proxyhost"}},
         "",
         0,
         0,
         "proxyhost",
         TRUE,
         "proxyhost"},
        {"no http entry: direct",
         {{"https_proxy", "sec:3129"}},
         "",
         0,
         0,
         "https=sec:3129",
         TRUE,
         ""},
        {"a socks entry carries no http: direct",
         {{"all_proxy", "socks5://s:1080"}},
         "",
         0,
         0,
         "socks=s:1080",
         TRUE,
         ""},
        {"no system proxy at start-up", {}, "", 0, 0, "", TRUE, ""},
        {"no system proxy keeps the text", {}, "kept:8080", 0, 0, "kept:8080", TRUE, "kept:8080"},
        // The choice is made on whatever the text holds, also a kept one.
        {"kept list",
         {},
         "ftp=f:21 http=h:80 https=s:443",
         0,
         0,
         "ftp=f:21 http=h:80 https=s:443",
         TRUE,
         "h:80"},
        {"ends in http=", {}, "socks=s:1 http=", 0, 0, "socks=s:1 http=", TRUE, ""},
        {"http= then a blank", {}, "http= https=s:443", 0, 0, "http= https=s:443", TRUE, ""},
        {"any case of the scheme", {}, "HTTP=h:1", 0, 0, "HTTP=h:1", TRUE, "h:1"},
        {"first query fails",
         {{"all_proxy", "p:3128"}},
         "kept:1",
         ERROR_INVALID_PARAMETER,
         0,
         "kept:1",
         FALSE,
         "kept:1"},
        {"setting grew between the queries",
         {{"all_proxy", "p:3128"}},
         "kept:1",
         ERROR_INSUFFICIENT_BUFFER,
         1,
         "kept:1",
         FALSE,
         "kept:1"},
        {"a failure keeps a list",
         {{"all_proxy", "p:3128"}},
         "http=h:1 https=s:2",
         ERROR_INVALID_PARAMETER,
         0,
         "http=h:1 https=s:2",
         FALSE,
         "h:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : kVariables)
            unsetenv(name);
        for (const auto& [name, value] : c.vars)
            setenv(name, value, 1);
        platform::testing::FailInternetQueries(c.failWith, c.callsFirst);
        std::string logPath;
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            logPath = dlg.OpenLog();
            dlg.SetDlgItemText(IDC_STATIC_STATUS, "status");
            dlg.m_strProxy = c.before;
            dlg.m_strURL = "http://downloads.example.test/setup.exe";
            EXPECT_EQ(c.result, dlg.GetProxySetting());
            EXPECT_STREQ(c.after, dlg.m_strProxy.GetString());
            EXPECT_STREQ(c.forHttp, dlg.ProxyForURL().GetString());
            EXPECT_EQ("status", dlg.Text(IDC_STATIC_STATUS)) << "no line in the status";
        }));
        platform::testing::FailInternetQueries(0);
        const auto lines = LogLines(logPath);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ("INFO: +++++ GetProxySetting()", lines[lines.size() - 3]);
        EXPECT_EQ(std::string("INFO: Get Proxy string is : ") + c.after, lines[lines.size() - 2]);
        EXPECT_EQ("INFO: ----- GetProxySetting()", lines.back());
    }
}

// The setting through the system's seam, each form against each scheme of the download's URL:
// the probe and the transfers are handed one host and port, or nothing (a direct connection).
TEST_F(ProxyTest, EachURLTakesTheEntryOfItsScheme) {
    struct Case {
        const char* setting;
        const char* http;  // handed for an http URL
        const char* https;
    };
    const Case cases[] = {
        {"", "", ""},
        {"p:3128", "p:3128", "p:3128"},
        {"[::1]:3128", "[::1]:3128", "[::1]:3128"},
        {"http=a:1", "a:1", ""},
        {"https=b:2", "", "b:2"},  // only https_proxy set
        {"http=a:1;https=b:2", "a:1", "b:2"},
        {"https=b:2;http=a:1", "a:1", "b:2"},
        {"http=a:1 https=b:2", "a:1", "b:2"},  // the variables' form
        {"HTTP=a:1; HTTPS=b:2", "a:1", "b:2"},
        {"http=http://a:1/;https=HTTPS://b:2", "a:1", "b:2"},
        {"p:3128;https=b:2", "p:3128", "b:2"},  // no scheme: for those without their own
        {"ftp=f:21;socks=s:1080", "", ""},
        {"http=;https=b:2", "", "b:2"},
    };
    const struct {
        const char* url;
        bool https;
    } urls[] = {
        {"http://downloads.example.test/setup.exe", false},
        {"HTTP://downloads.example.test/setup.exe", false},
        {"downloads.example.test/setup.exe", false},  // taken as http
        {"https://downloads.example.test/setup.exe", true},
        {"HTTPS://downloads.example.test/setup.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        FixedProxySetting system(c.setting);
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            dlg.OpenLog();
            EXPECT_TRUE(dlg.GetProxySetting());
            EXPECT_STREQ(c.setting, dlg.m_strProxy.GetString()) << "the setting stays whole";
            // The URL changes with the product: each one takes its own entry.
            for (const auto& u : urls) {
                SCOPED_TRACE(u.url);
                dlg.m_strURL = u.url;
                EXPECT_STREQ(u.https ? c.https : c.http, dlg.ProxyForURL().GetString());
            }
        }));
    }
}

// The dialog shows the proxy that the download takes; Cancel keeps the list, OK puts the one
// proxy typed in its place.
TEST_F(ProxyTest, TheProxyDialogOpensOnTheEntryOfTheURLsScheme) {
    using platform::testing::Click;
    struct Case {
        const char* url;
        bool ticked;
        const char* host;
        const char* port;
        int button;
        const char* after;
    };
    const char kList[] = "http=a:1;https=b.lan:3129";
    const Case cases[] = {
        {"https://downloads.example.test/setup.exe", true, "b.lan", "3129", IDCANCEL, kList},
        {"https://downloads.example.test/setup.exe", true, "b.lan", "3129", IDOK, "b.lan:3129"},
        {"ftp://downloads.example.test/setup.exe", false, "", "", IDCANCEL, kList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.button == IDOK ? " OK" : " Cancel"));
        ASSERT_TRUE(Run([&](TestDlg& dlg) {
            dlg.OpenLog();
            dlg.m_strProxy = kList;
            dlg.m_strURL = c.url;
            ASSERT_TRUE(WithProxyDialog(dlg, [&](HWND proxy) {
                EXPECT_EQ(static_cast<UINT>(c.ticked ? BST_CHECKED : BST_UNCHECKED),
                          IsDlgButtonChecked(proxy, IDC_CHECK_USE_PROXY));
                char host[64] = {0}, port[64] = {0};
                GetDlgItemTextA(proxy, IDC_EDIT_PROXY_HOST, host, sizeof host);
                GetDlgItemTextA(proxy, IDC_EDIT_PROXY_PORT, port, sizeof port);
                EXPECT_STREQ(c.host, host);
                EXPECT_STREQ(c.port, port);
                Click(GetDlgItem(proxy, c.button));
            }));
            EXPECT_STREQ(c.after, dlg.m_strProxy.GetString());
        }));
    }
}

}  // namespace
}  // namespace apptest
