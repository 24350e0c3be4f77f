// The desktop behind the host backend: an X display that answers, its
// window manager's list of top-level windows as the Window List, and
// session windows. Without a display (or built without the X libraries)
// every call answers as a host without a desktop does.
#ifndef VORBIK_PLATFORM_DESKTOP_H
#define VORBIK_PLATFORM_DESKTOP_H

#include "os2.h"

#include <cstdint>
#include <string>
#include <vector>

// Opens the connection at the first call, when DISPLAY is set and the
// server answers; false from then on otherwise.
bool DesktopUp();

// The Window List: the entries as they stand now, at most cMax of them
// when pswblk is not null; gives how many there are, or were given.
ULONG DesktopSwitchList(PSWBLOCK pswblk, ULONG cMax);
bool DesktopSwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl);
bool DesktopShowInTaskBar(HWND hwnd, bool fShow);
bool DesktopMinimize(HWND hwnd);
bool DesktopRestore(HWND hwnd);

// A session window as the start request asks for it.
struct SESSIONWINDOW {
    std::string strTitle;
    bool fFullScreen = false;
    bool fMaximize = false;
    bool fMinimize = false;
    bool fInvisible = false;
    bool fBackground = false;
    bool fPosition = false;
    long x = 0, y = 0, cx = 0, cy = 0;  // whole window, from the lower left corner
    std::vector<uint32_t> icon;          // _NET_WM_ICON data; empty: the usual icon
};

// Waits for the top-level window of process pid to come, then gives it what
// its terminal could not take from the command line (xterm: the position,
// the maximised state, the icon, invisibility; another terminal: all of it),
// and the focus as FgBg says. False when no window came.
// fnRuns tells whether the terminal still runs: one that ended brings no window.
bool DesktopPlaceSessionWindow(long pid, const SESSIONWINDOW &window, bool fXterm, bool (*pfnRuns)(long));

// Reads an icon file (PNG, or ICO with PNG or 32-bit BMP images) as
// _NET_WM_ICON data; false with the reason when it cannot.
bool DesktopReadIcon(const char *pszFile, std::vector<uint32_t> *picon, std::string *pstrReason);

#endif
