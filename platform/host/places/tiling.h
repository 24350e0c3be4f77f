// sway and i3 through their IPC, in a module loaded only when SWAYSOCK or
// I3SOCK names a window manager, and KWin on a Plasma Wayland desktop
// through its scripting, in a module of its own behind the same table: the
// windows that X cannot place or hide there (Wayland windows, and any
// window on a tiling layout).
#ifndef VORBIK_PLATFORM_HOST_TILING_H
#define VORBIK_PLATFORM_HOST_TILING_H

#include "place.h"

#include <sys/types.h>
#include <vector>

// The window manager answers on its IPC. One that does not within a
// second, or a module that cannot be loaded, is said once, in one line on
// standard error.
bool TilingUp();

// The windows through the IPC where it is up; null otherwise.
const WINDOWS *TilingWindows();

// Before a session window's terminal starts: the focus and the windows there are.
void TilingPrepare();

// Gives the session's window, once it has come, what the wishes ask for:
// floating where /POS puts it, the output's size, full screen, in the
// scratchpad, and the focus.
void TilingPlace(const WINDOWWISHES &ww, long pidWrapper, pid_t pidStarted);

// The processes that may own the window that the wrapper runs in, the
// nearest first: the wrapper's parent and those above it, up to vorbik or
// init, and the process that vorbik started.
std::vector<long> WindowOwners(long pidWrapper, pid_t pidStarted);

#endif
