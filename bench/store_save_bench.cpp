// The time of a pause's save in the registry store: a download's settings and the progress of
// its twelve connections, written as the main dialog writes them (each key opened, else made,
// each value set on its own), in a home reached directly and in one reached through a symbolic
// link.
//
//   store_save_bench [saves per round, default 200]
//
// Both homes lie in a folder made in $TMPDIR (else /tmp) and removed at the end. Each round
// times every save of each home after one save to warm it up; prints the median and mean of
// the best round of each home, their ratio, and how many saves failed; exits non-zero when any
// failed.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"

namespace {

const char kBase[] = "SOFTWARE\\Corvantis\\Downloader";
const int kConnections = 12;
const int kRounds = 3;

bool OpenOrCreate(const std::string& path, HKEY* key) {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, key) ==
        ERROR_SUCCESS)
        return true;
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_WRITE | KEY_QUERY_VALUE, nullptr, key, nullptr) == ERROR_SUCCESS;
}

bool SetText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

// One save: the settings, then every connection's key; false at the first refused write.
bool Save(DWORD round) {
    HKEY settings = nullptr;
    if (!OpenOrCreate(std::string(kBase) + "\\Progress", &settings))
        return false;
    const bool stored =
        SetText(settings, "URL", "http://127.0.0.1:8765/tessarine_studio_setup.sh") &&
        SetText(settings, "UseProxy", "") &&
        SetText(settings, "FullName", "\\home\\user\\Desktop\\tessarine_studio_setup.sh") &&
        SetNumber(settings, "SplitNumber", kConnections) &&
        SetNumber(settings, "ServerFileSize", 120000000) &&
        SetText(settings, "ServerFileValidator", "\"5f3a-1c2b3d4e\"") &&
        SetNumber(settings, "SupportRangesByte", 1) && SetText(settings, "UN", "") &&
        SetText(settings, "XX", "");
    RegCloseKey(settings);
    if (!stored)
        return false;
    for (int i = 0; i < kConnections; ++i) {
        HKEY key = nullptr;
        if (!OpenOrCreate(std::string(kBase) + "\\Progress\\Connect" + std::to_string(i), &key))
            return false;
        const bool set = SetNumber(key, "StartRange", static_cast<DWORD>(i) * 10000000u) &&
                         SetNumber(key, "WrittenBytes", round * 1000u + static_cast<DWORD>(i));
        RegCloseKey(key);
        if (!set)
            return false;
    }
    return true;
}

struct Figures {
    double median = 0, mean = 0;  // milliseconds
    int failed = 0;
};

// The saves of one round in the home `home` (the state folder under it).
Figures Round(const std::string& home, int saves) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    platform::CloseRegistryStore();
    Figures figures;
    if (!Save(0))
        ++figures.failed;
    std::vector<double> took;
    for (int i = 1; i <= saves; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!Save(static_cast<DWORD>(i)))
            ++figures.failed;
        took.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(took.begin(), took.end());
    figures.median = took[took.size() / 2];
    for (double ms : took)
        figures.mean += ms / static_cast<double>(took.size());
    platform::CloseRegistryStore();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/store-save-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string root = pattern;
    // The plain home, and one on "another disk" that the home's name links to.
    const std::string plain = root + "/plain", disk = root + "/disk", linked = root + "/linked";
    if (mkdir(plain.c_str(), 0700) != 0 || mkdir(disk.c_str(), 0700) != 0 ||
        symlink(disk.c_str(), linked.c_str()) != 0) {
        std::perror("the homes");
        return 2;
    }
    const struct {
        const char* name;
        std::string home;
    } homes[] = {{"plain home", plain}, {"home through a link", linked}};
    Figures best[2];
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int h = 0; h < 2; ++h) {
            const Figures figures = Round(homes[h].home, saves);
            failed += figures.failed;
            best[h].failed += figures.failed;
            if (round == 0 || figures.median < best[h].median) {
                best[h].median = figures.median;
                best[h].mean = figures.mean;
            }
        }
    }
    std::printf("%d saves per round, %d rounds; a save: the settings and %d connection keys\n",
                saves, kRounds, kConnections);
    for (int h = 0; h < 2; ++h) {
        std::printf("%-20s median %8.3f ms  mean %8.3f ms  failed %d of %d\n", homes[h].name,
                    best[h].median, best[h].mean, best[h].failed, kRounds * (saves + 1));
    }
    std::printf("ratio (through a link / plain): median %.3f  mean %.3f\n",
                best[1].median / best[0].median, best[1].mean / best[0].mean);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return failed == 0 ? 0 : 1;
}
