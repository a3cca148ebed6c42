// A test's hook into the lines that a transfer run logs: the clock behind the log's time stamps,
// read once for each line before it is written, calls the hook on every reading by a thread
// other than the one that made it. A test acts there, on the run's own thread, at a point of
// the run that its log names (fails the run, holds it, frees what it waits for), instead of
// guessing from another thread when the run has come that far.
#pragma once

#include <ctime>
#include <functional>
#include <thread>
#include <utility>

#include "platform/kernel/systime.h"

namespace apptest {

class WorkerLineHook : public platform::CalendarSource {
  public:
    // Installed until destroyed, which must not come before the runs that it sees have ended.
    explicit WorkerLineHook(std::function<void()> onWorkerLine)
        : onWorkerLine_(std::move(onWorkerLine)) {
        platform::SetCalendarSource(this);
    }
    ~WorkerLineHook() override { platform::SetCalendarSource(nullptr); }
    WorkerLineHook(const WorkerLineHook&) = delete;
    WorkerLineHook& operator=(const WorkerLineHook&) = delete;

    time_t Now() override {
        if (std::this_thread::get_id() != owner_)
            onWorkerLine_();
        return time(nullptr);
    }
    struct tm* LocalTime(const time_t* time, struct tm* out) override {
        return localtime_r(time, out);
    }

  private:
    const std::thread::id owner_ = std::this_thread::get_id();
    const std::function<void()> onWorkerLine_;
};

}  // namespace apptest
