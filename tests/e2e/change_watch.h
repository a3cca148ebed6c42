// What wakes an end-to-end test that waits: a file made or written in a watched folder (the
// program's log, the output of Xvfb and of the window report), or a window of the virtual
// display mapped, unmapped, moved or made (xev's report of the root window's children, written
// into a watched folder). A wait re-checks its condition after each change, never after a
// guessed time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

class ChangeWatch {
  public:
    ChangeWatch();
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Watches `folder` and, until it exists, each of its missing levels below `base` as soon as
    // the level above it is there: a folder made later is watched from its making on.
    void Watch(const std::string& base, const std::string& folder);
    // Watches every level that exists now; call before each look, so that nothing that changes
    // after the look goes unseen.
    void Refresh();
    // Waits until something watched changes or `deadline` comes; true on a change.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

    // Polls `done` after every change until it holds or `timeout` passed.
    template <typename Done>
    bool Until(std::chrono::milliseconds timeout, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            Refresh();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            WaitUntil(deadline);
        }
    }

  private:
    int fd_ = -1;
    std::vector<std::string> levels_;  // every folder to watch, the outer ones first
};

}  // namespace e2e
