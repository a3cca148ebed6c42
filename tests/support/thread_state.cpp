#include "support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace fixtures {

namespace {

bool Within(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool ThreadSleepsIn(pid_t pid, pid_t tid, const char* where) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::ifstream statFile(task + "/stat");
    std::stringstream stat;
    stat << statFile.rdbuf();
    // The state follows the name, which is in parentheses and may hold anything.
    const std::string text = stat.str();
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'S')
        return false;
    std::ifstream wchanFile(task + "/wchan");
    std::string wchan;
    std::getline(wchanFile, wchan);
    return wchan == "0" || wchan.find(where) != std::string::npos;
}

bool ThreadWaits(pid_t tid) {
    return ThreadSleepsIn(getpid(), tid, "futex");
}

bool WaitUntilThreadWaits(pid_t tid, std::chrono::milliseconds timeout) {
    return Within(timeout, [tid] { return ThreadWaits(tid); });
}

bool WaitUntilMainThreadSleepsIn(pid_t pid, const char* where, std::chrono::milliseconds timeout) {
    return Within(timeout, [=] { return ThreadSleepsIn(pid, pid, where); });
}

}  // namespace fixtures
