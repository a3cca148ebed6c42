#include "e2e/change_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

namespace e2e {

namespace {
constexpr uint32_t kEvents =
    IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB;
}

ChangeWatch::ChangeWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeWatch::~ChangeWatch() {
    if (fd_ >= 0)
        close(fd_);
}

void ChangeWatch::Watch(const std::string& base, const std::string& folder) {
    // A folder outside `base` is watched by itself alone.
    const bool under = folder.compare(0, base.size(), base) == 0;
    std::string level = under ? base : folder;
    levels_.push_back(level);
    const std::string rest = under ? folder.substr(base.size()) : std::string();
    for (size_t at = 0; at < rest.size();) {
        const size_t next = std::min(rest.find('/', at + 1), rest.size());
        level += rest.substr(at, next - at);
        levels_.push_back(level);
        at = next;
    }
    Refresh();
}

void ChangeWatch::Refresh() {
    // Adding a watch again is harmless; a level that is missing now is tried at the next look,
    // and its making wakes the wait through the level above it.
    for (const std::string& level : levels_)
        inotify_add_watch(fd_, level.c_str(), kEvents);
}

bool ChangeWatch::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0)
        return false;
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
        return false;
    char events[4096];
    while (read(fd_, events, sizeof events) > 0) {
    }
    return true;
}

}  // namespace e2e
