// The end of the user's session (internal): a log-out or shutdown (SIGTERM), a closed terminal
// (SIGHUP) and Ctrl+C (SIGINT) end the program as the end of a session does on Windows. Every
// top-level window gets WM_ENDSESSION (wParam TRUE, lParam ENDSESSION_CLOSEAPP) on the
// user-interface thread, and once they have handled it the process ends by that signal, with
// its default action, so that a parent sees the signal. Nothing asks first: a signal cannot be
// refused.
//
// The signal's handler does no more than write to a pipe that the user-interface thread's loop
// watches. The windows get the message wherever that thread next runs its loop, also inside a
// message box, a modal dialog or Save-As: those are not unwound, the process ends inside them,
// so that no handler further down goes on with a box's answer. While the thread does not run
// its loop (a kernel wait, a request to a server) the end waits for it.
//
// - Without a top-level window (before the first one or after the last) a signal ends the
//   process at once, as it would by default.
// - A signal that comes while an earlier one (or the display's loss) is being handled ends the
//   process at once: a handler that hangs cannot keep the program from ending.
// - A signal that was ignored when the watch started (nohup) stays ignored.
// - From the moment the session ends, no message box is shown (each answers 0), and what
//   workers wait for from the user-interface thread, a box already shown included, is answered
//   at once with its failure answer: a handler that waits for a worker is never stuck behind a
//   box.
#pragma once

namespace platform {

// On the user-interface thread, with Qt's application object: catches the three signals
// (those not ignored now) and watches the pipe. Does nothing while the watch runs.
void StartSessionEndWatch();
// On the user-interface thread: stops the watch and gives the signals their earlier handling
// back. A signal that came and was not handled yet ends the process now.
void StopSessionEndWatch();

// The session ends for a reason the layer found itself (the display is gone), on the
// user-interface thread: the windows get WM_ENDSESSION as for a signal, then this returns and
// the caller lets the process end. False, and nothing done, when no top-level window exists or
// the session already ends.
bool EndSessionForLostDisplay();

// True from the moment the session ends.
bool SessionEnding();

}  // namespace platform
