// The places where sessions run, behind one interface: the start, what the
// session's window wishes, and the windows where the place has them. The
// host core knows the places only through their table.
#ifndef VORBIK_PLATFORM_HOST_PLACE_H
#define VORBIK_PLATFORM_HOST_PLACE_H

#include "../plan.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A session as its place started it.
struct STARTED {
    pid_t pid = -1;      // the process that lives as long as the session
    int fdChannel = -1;  // the wrapper's channel: listening while the session starts, then
                         // the connection its status comes back on; -1: none
    bool fOwnChild = true;  // pid is vorbik's child; else another's (a tmux server's), which
                            // lives as long as the wrapper's channel
    pid_t pidWrapper = -1;  // the wrapper whose status is awaited, where a terminal's server
                            // runs it outside pid's session; -1: none
};

// An entry of a place's list of windows, with its owner as a host id.
struct PLACEWINDOW {
    HWND hwnd = 0;
    long pid = 0;  // 0: cannot be told
    bool fInTaskBar = true;
    char szTitle[MAXNAMEL + 4] = {};
};

// The windows of a place, where it has them.
struct WINDOWS {
    bool (*pfnUp)();  // vorbik runs among these windows
    std::vector<PLACEWINDOW> (*pfnList)();
    bool (*pfnEntry)(HWND hwnd, PLACEWINDOW *pwindow);
    bool (*pfnShowInTaskBar)(HWND hwnd, bool fShow);
    bool (*pfnMinimize)(HWND hwnd);
    bool (*pfnRestore)(HWND hwnd);
};

struct PLACE {
    PLACEKIND kind;
    // Starts the session's process; false with the failure when it did not start.
    bool (*pfnStart)(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure);
    // Once the process is recorded as the session's: hands the session to
    // what runs in its window and gives the window what it wishes. Null:
    // nothing to do. False with the failure when the session did not come.
    bool (*pfnApply)(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure);
    const WINDOWS *pwindows;  // null: no windows
};

// The place of that kind.
const PLACE &PlaceOf(PLACEKIND kind);

// What the host offers to a start, from the places that can take it.
OFFERS HostOffers();

// The windows among which vorbik itself runs; null: none.
const WINDOWS *CallerWindows();

#endif
