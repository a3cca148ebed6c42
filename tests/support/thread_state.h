// Whether a thread is blocked in a wait, or a signal still pending, as the kernel reports it: for
// tests that must act only once another thread waits (a set that wakes a waiter, a close during
// a wait), once a program idles in its loop or has taken a signal, instead of sleeping a
// guessed time first.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace fixtures {

// The calling thread's id, as /proc/self/task names it.
pid_t CurrentThreadId();
// True while thread `tid` of process `pid` sleeps in a kernel function whose name holds `where`
// ("futex": the wait of a mutex or a condition variable; "poll": an event loop waiting for
// input). A kernel that hides where its tasks sleep is taken at its word that they sleep.
bool ThreadSleepsIn(pid_t pid, pid_t tid, const char* where);
// The same for a thread of this process, in a futex.
bool ThreadWaits(pid_t tid);
// Waits until ThreadWaits(tid) holds; false after `timeout`.
bool WaitUntilThreadWaits(pid_t tid, std::chrono::milliseconds timeout);
// Waits until the main thread of process `pid` sleeps in `where`; false after `timeout`.
bool WaitUntilMainThreadSleepsIn(pid_t pid, const char* where, std::chrono::milliseconds timeout);
// Waits until no thread of process `pid` has signal `sig` pending: a handler of it has run (or
// runs now), or the kernel dropped it as ignored. False after `timeout`, or when the process is
// gone.
bool WaitUntilSignalTaken(pid_t pid, int sig, std::chrono::milliseconds timeout);

}  // namespace fixtures
