#include "platform/window/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <iterator>

#include "platform/window/dispatch.h"
#include "platform/window/ui_queue.h"
#include "platform/window/window_model.h"

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kDisplayLost = -1;

// 0 while nothing ends the session; then the signal that ends it, or kDisplayLost. Set once.
std::atomic<int> g_cause{0};
std::atomic<bool> g_watching{false};
std::atomic<bool> g_ending{false};
// Made once and never closed: a handler still running as the watch stops never writes to a
// descriptor that has been given to something else.
int g_pipe[2] = {-1, -1};
// User-interface thread only.
QSocketNotifier* g_notifier = nullptr;
bool g_caught[std::size(kSignals)] = {};
struct sigaction g_earlier[std::size(kSignals)];

// Async-signal-safe: ends the process by `sig` with its default action.
[[noreturn]] void EndBySignal(int sig) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: none of the three is ignored by default
}

void OnEndSignal(int sig) {
    const int savedErrno = errno;
    int none = 0;
    if (!g_watching.load() || !TopLevelWindowsExist() ||
        !g_cause.compare_exchange_strong(none, sig))
        EndBySignal(sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (write(g_pipe[1], &byte, 1) < 0) {
        // Only this one byte is ever written, so the pipe has room for it.
    }
    errno = savedErrno;
}

void EndSession() {
    g_ending.store(true);
    AnswerServedRequestsNow();
    for (HWND hwnd : AllWindows()) {
        if (TopLevelOf(hwnd) == hwnd && !InEndedModal(hwnd))
            DeliverMessage(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    }
}

void OnPipeReadable() {
    unsigned char byte;
    while (read(g_pipe[0], &byte, 1) > 0) {
    }
    const int sig = g_cause.load();
    if (g_ending.load() || sig <= 0)
        return;
    // The last window may have gone between the signal and now: nothing is left to end.
    if (TopLevelWindowsExist())
        EndSession();
    EndBySignal(sig);
}

}  // namespace

void StartSessionEndWatch() {
    if (g_notifier != nullptr)
        return;
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;  // no watch: the signals keep their handling
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, [] { OnPipeReadable(); });
    struct sigaction caught {};
    caught.sa_handler = &OnEndSignal;
    caught.sa_flags = SA_RESTART;
    sigemptyset(&caught.sa_mask);
    for (int sig : kSignals)
        sigaddset(&caught.sa_mask, sig);
    g_watching.store(true);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], nullptr, &g_earlier[i]);
        g_caught[i] = g_earlier[i].sa_handler != SIG_IGN;
        if (g_caught[i])
            sigaction(kSignals[i], &caught, nullptr);
    }
}

void StopSessionEndWatch() {
    if (g_notifier == nullptr)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (g_caught[i])
            sigaction(kSignals[i], &g_earlier[i], nullptr);
        g_caught[i] = false;
    }
    g_watching.store(false);
    delete g_notifier;
    g_notifier = nullptr;
    // A signal that came meanwhile was taken for windows that are gone: it ends the run now.
    const int sig = g_cause.load();
    if (sig > 0)
        EndBySignal(sig);
}

bool EndSessionForLostDisplay() {
    int none = 0;
    if (!TopLevelWindowsExist() || !g_cause.compare_exchange_strong(none, kDisplayLost))
        return false;
    EndSession();
    return true;
}

bool SessionEnding() {
    return g_ending.load();
}

}  // namespace platform
