/*
 * Builds a throwaway folder tree under the system temporary folder and points HOME, TMPDIR, the
 * XDG folders and the proxy variables at it, or clears them. SetEnv keeps each variable's value
 * from before its first change, and the destructor restores those values before it deletes the
 * tree. The static helpers read, write and inspect files inside the tree.
 */
#include "support/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fixtures {

const char* NameOf(Sandbox::Reach reach) {
    switch (reach) {
        case Sandbox::Reach::kHomeThroughLink:
            return "HomeThroughLink";
        case Sandbox::Reach::kStateThroughLink:
            return "StateThroughLink";
        default:
            return "Plain";
    }
}

Sandbox::Sandbox(Reach reach) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zelv-test-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = made;
    // A folder that the program reaches through a link lies in "elsewhere".
    const auto place = [&](const std::string& sub, bool linked) {
        if (!linked)
            return mkdir(Path(sub).c_str(), 0700) == 0;
        return mkdir(Path("elsewhere/" + sub).c_str(), 0700) == 0 &&
               symlink(Path("elsewhere/" + sub).c_str(), Path(sub).c_str()) == 0;
    };
    // Each step runs only if all the steps before it succeeded; home/Desktop is made after home,
    // and goes through the link when home is linked.
    const bool madeAll = mkdir(Path("elsewhere").c_str(), 0700) == 0 &&
                         place("home", reach == Reach::kHomeThroughLink) &&
                         mkdir(Path("home/Desktop").c_str(), 0700) == 0 &&
                         place("state", reach == Reach::kStateThroughLink);
    for (const char* sub : {"tmp", "runtime", "config"}) {
        mkdir(Path(sub).c_str(), 0700);
    }
    if (!madeAll)
        throw std::runtime_error("the sandbox's folders could not be made in " + root_);
    state_ = reach == Reach::kHomeThroughLink ? home() + "/.local/state" : Path("state");
    SetEnv("HOME", home());
    SetEnv("TMPDIR", temp());
    // An empty value unsets the variable, so with a linked home the program falls back to the XDG
    // default, HOME/.local/state, which is the path state_ names above.
    SetEnv("XDG_STATE_HOME", reach == Reach::kHomeThroughLink ? std::string() : state_);
    SetEnv("XDG_RUNTIME_DIR", runtime());
    SetEnv("XDG_CONFIG_HOME", Path("config"));
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        SetEnv(name, "");
    }
}

Sandbox::~Sandbox() {
    for (const auto& [name, value] : saved_) {
        if (value.first) {
            setenv(name.c_str(), value.second.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::error_code ignored;
    // Read-only files and folders made by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(root_, ignored);
}

// Only the first change of a name saves its old value, so after several changes the destructor
// still restores the value from before the sandbox.
void Sandbox::SetEnv(const char* name, const std::string& value) {
    if (saved_.find(name) == saved_.end()) {
        const char* old = std::getenv(name);
        saved_[name] = {old != nullptr, old ? old : ""};
    }
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
}

std::string Sandbox::Win(const std::string& native) {
    std::string path(native);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Writes a byte-order mark, then each UTF-16 unit in the chosen order: u"A" gives FF FE 41 00 in
// little-endian and FE FF 00 41 in big-endian.
std::string Sandbox::Utf16File(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// A file that cannot be opened is left unwritten, and nothing is reported.
void Sandbox::WriteFile(const std::string& nativePath, const std::string& bytes) const {
    std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A missing or unreadable file reads as an empty string.
std::string Sandbox::ReadFile(const std::string& nativePath) {
    std::ifstream in(nativePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The result of mkdir is ignored, so an existing folder is reused. A gid of -1 leaves the group as
// it is, and chmod sets `mode` exactly, whatever the umask.
std::string Sandbox::Folder(const std::string& nativePath, unsigned mode, unsigned owner) {
    mkdir(nativePath.c_str(), 0700);
    EXPECT_EQ(chown(nativePath.c_str(), owner, static_cast<gid_t>(-1)), 0) << nativePath;
    EXPECT_EQ(chmod(nativePath.c_str(), mode), 0) << nativePath;
    return nativePath;
}

bool Sandbox::Exists(const std::string& nativePath) {
    struct stat st {};
    return stat(nativePath.c_str(), &st) == 0;
}

// Polls the coarse real-time clock every millisecond, up to 5000 times (about five seconds), until
// the clock is strictly past both the modification time and the status-change time, so that a
// change made afterwards carries a later time.
void Sandbox::WaitUntilChangeTimesPassed(const std::string& nativePath) {
    struct stat st {};
    ASSERT_EQ(stat(nativePath.c_str(), &st), 0) << nativePath;
    const auto passed = [&st] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const auto after = [&now](const timespec& t) {
            return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec > t.tv_nsec);
        };
        return after(st.st_mtim) && after(st.st_ctim);
    };
    for (int i = 0; i < 5000 && !passed(); ++i)
        usleep(1000);
    ASSERT_TRUE(passed()) << "the clock did not pass the times of " << nativePath;
}

}  // namespace fixtures
