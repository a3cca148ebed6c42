/*
 * Answers, from the kernel's /proc files, whether a thread sleeps in a given kernel function and
 * whether a signal is still pending, and polls those checks against a deadline. Each check rereads
 * the files, so a result holds only for the moment it was read.
 */
#include "support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace fixtures {

namespace {

// Checks `done` before the deadline, so a condition that is already true returns true at once,
// even with a zero timeout; otherwise it sleeps a millisecond between checks.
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
    // The name in parentheses may itself hold ')', so the last ')' ends it, and the state letter
    // sits two characters later, after a space. Only S, an interruptible sleep, counts, and a
    // missing file gives empty text and so false.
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

bool WaitUntilSignalTaken(pid_t pid, int sig, std::chrono::milliseconds timeout) {
    // Signal n is bit n-1 of the hexadecimal masks, so signal 15 gives 0x4000.
    const unsigned long long bit = 1ull << (sig - 1);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    bool gone = false;
    const bool taken = Within(timeout, [&] {
        bool pending = false;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                // The signals pending for the thread, and for the whole process.
                if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                    pending |= (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
            }
        }
        // An error while listing the tasks means the process is gone, which ends the wait early
        // and makes the result false.
        gone = static_cast<bool>(error);
        return gone || !pending;
    });
    return taken && !gone;
}

}  // namespace fixtures
