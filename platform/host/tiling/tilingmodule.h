/* The module for tiling window managers that speak the i3 IPC protocol
 * (sway, i3), as vorbik loads it at run time: one entry point that gives
 * a table of functions in plain C types, so that the module and the
 * program share nothing but this header. */
#ifndef VORBIK_PLATFORM_TILING_MODULE_H
#define VORBIK_PLATFORM_TILING_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TILING_MODULE_VERSION 1u
#define TILING_MODULE_ENTRY "VorbikTilingModule"
#define TILING_TITLE_SIZE 64    /* a title with its NUL, cut on a character boundary */
#define TILING_COMMAND_SIZE 1024 /* a command that puts a hidden window back, with its NUL */

/* A window of the tree. Its handle is the container's id where the window
 * manager tells each window's process (sway), else the X window's id (i3). */
struct TILINGENTRY {
    uint32_t window;
    long pid; /* 0: cannot be told */
    int fHidden; /* in the scratchpad */
    char szTitle[TILING_TITLE_SIZE];
};

/* A session window as the start request asks for it. */
struct TILINGSESSION {
    int fFullScreen, fMaximize, fMinimize, fInvisible, fBackground, fPosition;
    long x, y, cx, cy; /* the whole window, from the lower left corner of its output */
    /* The processes that may own the window, the likeliest first. */
    const long *ppidOwners;
    size_t cOwners;
    uint32_t windowX; /* where the tree tells no process (i3): the X window found; 0: none */
};

struct TILINGMODULE {
    unsigned uVersion;
    /* Asks the window manager at the first call, and gives the same from
     * then on: 1 when SWAYSOCK or I3SOCK names a socket that answers; 0 when
     * there is none; -1 when it did not answer within a second. */
    int (*pfnOpen)(void);
    /* The tree tells each window's process: the Window List is the tree's. */
    int (*pfnTellsPids)(void);
    /* The windows, the focused one first: fills at most cMax, gives how many there are. */
    size_t (*pfnList)(struct TILINGENTRY *pentries, size_t cMax);
    int (*pfnEntry)(uint32_t window, struct TILINGENTRY *pentry);
    /* Hides the window in the scratchpad; on success pszRestore gets the
     * command that puts it back where it was and focuses it. */
    int (*pfnHide)(uint32_t window, char *pszRestore, size_t cbRestore);
    /* Puts a hidden window back (by pszRestore when given, else onto the
     * focused workspace) and focuses it; 1 when it is shown. */
    int (*pfnRestore)(uint32_t window, const char *pszRestore);
    /* Runs a command; 1 when every part of it succeeded. */
    int (*pfnCommand)(const char *pszCommand);
    /* Before a session window's terminal starts: notes the focused window
     * and the windows there are. */
    void (*pfnPrepare)(void);
    /* Waits for the session's new window (as long as pfnRuns(pidRuns) says
     * that what runs in it still does, 5 s at most), then gives it what the
     * request asks for and the focus as fBackground says. 0 when no window
     * came. */
    int (*pfnPlace)(const struct TILINGSESSION *psession, int (*pfnRuns)(long), long pidRuns);
};

typedef const struct TILINGMODULE *(*PFNTILINGMODULE)(void);

#ifdef __cplusplus
}
#endif

#endif
