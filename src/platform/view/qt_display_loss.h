// The display's loss (internal to the layer). Qt's X platform notices a broken connection to
// the X server on the user-interface thread, in its loop, says so in a warning and at once calls
// exit(1): no quit signal, no return to the caller. An atexit hook would run after the static
// objects made later than its registration are gone, so the one point where the program can
// still act with everything alive is that warning. The hook catches it there and ends the
// session (window/session_end.h): the windows get WM_ENDSESSION; then Qt's exit goes on.
#pragma once

namespace platform {

// On the user-interface thread: adds the hook to Qt's message handling (the handler that was
// installed still gets every message first). RemoveDisplayLossHook puts that handler back.
void InstallDisplayLossHook();
void RemoveDisplayLossHook();

}  // namespace platform
