// sway's IPC, for what a sway desktop lets vorbik do to a session's
// Wayland window that its terminal has no option for.
#ifndef VORBIK_PLATFORM_HOST_SWAY_H
#define VORBIK_PLATFORM_HOST_SWAY_H

#include "../plan.h"

#include <functional>

// The window that has the focus now, as sway names it, and the newest
// window's id (a window that comes later has a greater one); 0 where vorbik
// runs under no sway (SWAYSOCK names no socket that answers).
long SwayFocused(long *pidNewest);

// Whether SwayApply has anything to do for ww on a sway desktop.
bool SwayWishes(const WINDOWWISHES &ww, bool fFullScreenTaken);

// Waits, while fnRuns holds and for msMax at most, for a window of pidOwner
// newer than idNewest in sway's tree, then gives it what ww asks and the terminal did
// not take: minimised or invisible (sway's scratchpad), full screen, its
// place and size (floating), and the focus back to idFocusBefore for a
// background session. False when no window came.
bool SwayApply(long pidOwner, long idNewest, const WINDOWWISHES &ww, bool fFullScreenTaken, long idFocusBefore,
               const std::function<bool()> &fnRuns, int msMax);

#endif
