// A dialog test that starts without the proxy variables and without a failing proxy query,
// since the dialog's set-up reads the system proxy, and gives the user's variables back after;
// and a system setting that a test names itself.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "platform/shell/inet.h"
#include "support/app/app_fixture.h"
#include "support/platform/test_seams.h"

namespace apptest {

// The system's proxy setting while it lives: `proxy` as the system gives it, in the Windows form.
class FixedProxySetting : public platform::ProxySettingSource {
  public:
    explicit FixedProxySetting(std::string proxy) : proxy_(std::move(proxy)) {
        previous_ = platform::SetProxySettingSource(this);
    }
    ~FixedProxySetting() override { platform::SetProxySettingSource(previous_); }
    DWORD Read(std::string* proxy, std::string* bypass) override {
        *proxy = proxy_;
        bypass->clear();
        return 0;
    }

  private:
    std::string proxy_;
    platform::ProxySettingSource* previous_ = nullptr;
};

class ProxyVariablesTest : public DialogTest {
  protected:
    ProxyVariablesTest() {
        for (const char* name : kVariables) {
            if (const char* value = std::getenv(name))
                saved_[name] = value;
            unsetenv(name);
        }
    }
    ~ProxyVariablesTest() override {
        platform::testing::FailInternetQueries(0);
        for (const char* name : kVariables)
            unsetenv(name);
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }

    static constexpr const char* kVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                 "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

  private:
    std::map<std::string, std::string> saved_;
};

}  // namespace apptest
