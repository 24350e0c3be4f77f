// The terminals that a session window runs in: what each takes on its
// command line, the desktops its windows open on, and which one a start
// uses.
#ifndef VORBIK_PLATFORM_HOST_TERMINALS_H
#define VORBIK_PLATFORM_HOST_TERMINALS_H

#include "place.h"

#include <string>
#include <vector>

// The desktops a terminal's windows open on.
enum : unsigned {
    DESKTOP_X = 1,        // an X display (XWayland's too)
    DESKTOP_WAYLAND = 2,  // a Wayland compositor, as a window of its own there
};

// What a terminal program takes on its command line. On an X desktop the
// session's window gets the rest of the start request through the window
// manager; on a Wayland one, where no client can change another's window,
// what the terminal takes is all it gets.
struct TERMINALROW {
    const char *pszName;        // its file name; null: any other terminal
    unsigned fDesktops;         // DESKTOP_X, DESKTOP_WAYLAND: where its windows open
    const char *pszTitle;       // the option that takes the window's title
    const char *pszIconName;    // the option that takes the title of its icon
    const char *pszFullScreen;  // the option for a full-screen window
    const char *pszIconic;      // the option for a window that opens minimised
    const char *pszExecute;     // the option that the program and its arguments follow
    bool fOwnWindows;           // its windows are the started process's own, never a server's
    // Options it always gets: that keep its window apart from another
    // instance's process (or the started process as long as the window), and
    // that keep the title it was given.
    const char *apszAlways[3] = {};
    bool fExecuteOneString = false;  // the program and its arguments go as one string, split as sh splits it
    // What only a Wayland window gets from the command line (an X window
    // gets it through the window manager): the option for a maximised
    // window, the one that takes an app id (a compositor's rules can tell
    // the session's windows by it), and a title option that the terminal
    // applies only after its window is shown, or cuts.
    const char *pszMaximize = nullptr;
    const char *pszAppId = nullptr;
    const char *pszTitleLate = nullptr;
};

// The app id that a session's Wayland window gets where its terminal takes one.
extern const char szSessionAppId[];

// The terminal's row of the table: its own, or the one for any other.
const TERMINALROW &TerminalOf(const std::string &strPath);

// The session window's terminal, and what the host's chooser of terminals
// gave it for a terminal vorbik does not know.
struct TERMINALCHOICE {
    std::string strPath;
    std::vector<std::string> argsChooser;  // xdg-terminal-exec's command for it, its path first; empty: none
};

// The session window's terminal among those whose windows open on one of
// fDesktops: the one VORBIK_TERMINAL names, else the host's choice
// (xdg-terminal-exec's, then x-terminal-emulator), else the first of the
// table on PATH. 0 and the choice, or the error of the search (ENOEXEC: the
// named terminal opens no window on these desktops).
int FindTerminal(const OFFERS &offers, unsigned fDesktops, TERMINALCHOICE *pchoice);

// The notice of a start that found no terminal among those of fDesktops,
// and so runs elsewhere (strElsewhere says where).
std::string NoTerminalNotice(const OFFERS &offers, unsigned fDesktops, const std::string &strElsewhere);

// The terminal's command line up to the wrapper: what it takes of the
// window's wishes (all it can take, for a window on fDesktop
// DESKTOP_WAYLAND), then its option for the program.
std::vector<std::string> TerminalArguments(const TERMINALCHOICE &choice, const WINDOWWISHES &ww,
                                           const std::string &strWrapper, unsigned fDesktop = DESKTOP_X);

#endif
