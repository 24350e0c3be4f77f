// The terminals that a session window runs in: what each takes on its
// command line, and which one a start uses.
#ifndef VORBIK_PLATFORM_HOST_TERMINALS_H
#define VORBIK_PLATFORM_HOST_TERMINALS_H

#include "place.h"

#include <string>
#include <vector>

// What a terminal program takes on its command line; the session's window
// gets the rest of the start request through the window manager.
struct TERMINALROW {
    const char *pszName;        // its file name; null: any other terminal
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
};

// The terminal's row of the table: its own, or the one for any other.
const TERMINALROW &TerminalOf(const std::string &strPath);

// The session window's terminal: the one VORBIK_TERMINAL names, else the
// host's choice, else the first of the table on PATH. 0 and its path, or
// the error of the search.
int FindTerminal(const OFFERS &offers, std::string *pstrPath);

// The notice of a start that found no terminal, and so runs elsewhere
// (strElsewhere says where).
std::string NoTerminalNotice(const OFFERS &offers, const std::string &strElsewhere);

// The terminal's command line up to the wrapper: what it takes of the
// window's wishes, then its option for the program.
std::vector<std::string> TerminalArguments(const std::string &strTerminal, const WINDOWWISHES &ww,
                                           const std::string &strWrapper);

#endif
