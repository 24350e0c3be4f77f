/* The X desktop's module as vorbik loads it at run time: one entry point
 * that gives a table of functions, in plain C types, so that the module
 * and the program share nothing but this header. The module links the X
 * libraries; the program never does. */
#ifndef VORBIK_PLATFORM_X11_MODULE_H
#define VORBIK_PLATFORM_X11_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define X11_MODULE_VERSION 3u
#define X11_MODULE_ENTRY "VorbikX11Module"
#define X11_TITLE_SIZE 64 /* a title with its NUL, cut on a character boundary */

/* A top-level window: of the window manager's list where it keeps one, else
 * one of the root's own (or, under a manager that keeps no list, the client
 * inside one). */
struct X11ENTRY {
    uint32_t window;
    long pid; /* the owner, in this process's ids; 0: cannot be told */
    int fSkipTaskbar;
    char szTitle[X11_TITLE_SIZE];
};

/* A session window as the start request asks for it, and what its terminal
 * already took from its command line. */
struct X11SESSIONWINDOW {
    const char *pszTitle;
    int fFullScreen, fMaximize, fMinimize, fInvisible, fBackground, fPosition;
    long x, y, cx, cy; /* the whole window, from the lower left corner of the screen */
    int fTitleTaken, fFullScreenTaken, fIconicTaken;
    /* A tiling window manager's IPC gives the window its state, place and
     * focus: only the title and the icon come from here. */
    int fStatesElsewhere;
    /* The processes that may own the window, the likeliest first: those
     * above what runs in it. */
    const long *ppidOwners;
    size_t cOwners;
};

struct X11MODULE {
    unsigned uVersion;
    /* Opens the connection at the first call and gives the same from then
     * on: 1 when DISPLAY names a display whose server answers; 0 when there
     * is none (DISPLAY unset, nothing there, refused); -1 when it did not
     * answer within a second. */
    int (*pfnOpen)(void);
    /* The top-level windows, the active one first, then the others from the
     * top of the stack down: fills at most cMax entries, gives how many
     * there are. */
    size_t (*pfnList)(struct X11ENTRY *pentries, size_t cMax);
    int (*pfnEntry)(uint32_t window, struct X11ENTRY *pentry);
    int (*pfnShowInTaskBar)(uint32_t window, int fShow);
    int (*pfnMinimize)(uint32_t window);
    int (*pfnRestore)(uint32_t window);
    /* Before a session window's terminal starts: notes the window that has
     * the focus, and reads the icon file unless pszIconFile is null (PNG, or
     * ICO of PNG or 32-bit BMP images); 0 with the reason when the icon
     * cannot be read. */
    int (*pfnPrepare)(const char *pszIconFile, char *pszReason, size_t cbReason);
    /* Waits for a new top-level window of one of the window's owners, one
     * that was not there before pfnPrepare, then gives it what its terminal
     * did not take, the icon read before, and the focus as fBackground says
     * (a background window leaves it where it was before the start); it
     * waits as long as pfnRuns(pid) tells that what runs in the window
     * still does. 0 when no window came. */
    int (*pfnPlace)(long pid, const struct X11SESSIONWINDOW *pwindow, int (*pfnRuns)(long));
};

typedef const struct X11MODULE *(*PFNX11MODULE)(void);

#ifdef __cplusplus
}
#endif

#endif
