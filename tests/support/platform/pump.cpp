/*
 * Runs the user-interface queue for tests. PumpUntil waits in rounds of ProcessUiEvents of at most
 * 10 ms and rechecks its condition between rounds; PumpFor and PumpPosted are built on it.
 * PumpPosted posts a private message to a hidden window it owns, then waits until that window's
 * procedure has seen the message. RepeatOnQtTimer drives its step from a QTimer and does not use
 * the window queue.
 */
#include "support/platform/pump.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/window/ui_queue.h"
#include "platform/window/window_model.h"

namespace platform::testing {

bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    WakeForNestedLoop();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        // This is the time left. With 25 ms left the rounds wait 10, 10 and then about 5 ms, so
        // the condition is rechecked at least every 10 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return condition();
        ProcessUiEvents(static_cast<int>(std::min<int64_t>(left, 10)));
    }
}

void PumpFor(int milliseconds) {
    // The condition never holds, so this always runs the whole span, and the ignored result is
    // always false.
    PumpUntil([] { return false; }, milliseconds);
}

namespace {

constexpr UINT kSentinelMessage = WM_APP + 0x5E7;

// A hidden window of its own that notes when the sentinel reaches it.
class Sentinel : public WindowProcedure {
  public:
    Sentinel() : hwnd_(CreateModelWindow(WindowState{})) { SetWindowProcedure(hwnd_, this); }
    ~Sentinel() {
        // The procedure is detached before the window is destroyed, so nothing reaches this object
        // while it is being torn down.
        SetWindowProcedure(hwnd_, nullptr);
        DestroyModelWindow(hwnd_);
    }
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
        if (message == kSentinelMessage)
            handled_ = true;
        return 0;
    }
    bool Post() const { return PostMessageA(hwnd_, kSentinelMessage, 0, 0) != FALSE; }
    bool handled() const { return handled_; }

  private:
    HWND hwnd_;
    bool handled_ = false;
};

}  // namespace

bool PumpPosted(int timeoutMs) {
    Sentinel sentinel;
    // When posting fails, nothing is pumped and the result is false.
    return sentinel.Post() && PumpUntil([&] { return sentinel.handled(); }, timeoutMs);
}

void PumpPending() {
    WakeForNestedLoop();
    ProcessUiEvents(0);
}

void RepeatOnQtTimer(int periodMs, std::function<bool()> step) {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step)] {
        if (!step())
            return;
        timer->stop();
        // deleteLater is used because the timer is still inside its own timeout signal here.
        timer->deleteLater();
    });
    timer->start(periodMs);
}

}  // namespace platform::testing
