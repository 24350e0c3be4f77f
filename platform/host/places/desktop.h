// The X desktop, through its module, loaded at the first use of a display.
#ifndef VORBIK_PLATFORM_HOST_DESKTOP_H
#define VORBIK_PLATFORM_HOST_DESKTOP_H

#include "../x11/x11module.h"

// The module once DISPLAY names a display and the module could be loaded;
// null otherwise. A module that cannot be loaded is said once, in one line
// on standard error.
const X11MODULE *DesktopModule();

// A display is to be used, and its server answers. One that does not
// answer within a second is said once, in one line on standard error.
bool DesktopUp();

#endif
