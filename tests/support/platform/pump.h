// Running the user-interface queue from a test, on the user-interface thread.
#pragma once

#include <functional>

namespace platform::testing {

// Runs the user-interface queue (and Qt's events) on the calling user-interface thread until
// `condition` holds or `timeoutMs` pass; returns whether it held.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs);
void PumpFor(int milliseconds);
// Posts a message of its own behind everything posted so far and runs the queue until it has
// been handled, so that all that was posted before it has been handled too; false when that
// takes longer than `timeoutMs`.
bool PumpPosted(int timeoutMs = 20000);
// Runs the queue once over the events that are there now (Qt's own included), waiting for none:
// a round of whatever loop calls it.
void PumpPending();
// Calls `step` on the user-interface thread every `periodMs` from a timer of Qt's own, never
// through the window queue (so it runs in any loop, dispatching or not), until it returns true.
void RepeatOnQtTimer(int periodMs, std::function<bool()> step);

}  // namespace platform::testing
