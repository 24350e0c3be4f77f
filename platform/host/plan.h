// The start plan: from a start request and what the host offers to where
// the session runs, what runs there, and how its status comes back. Making
// a plan looks things up (files, the display) and does no other I/O, so
// every start can be planned in a test without spawning.
#ifndef VORBIK_PLATFORM_HOST_PLAN_H
#define VORBIK_PLATFORM_HOST_PLAN_H

#include "os2.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

// Why something failed: an errno value, whom it concerns, and a reason of
// the layer's own when the system's text would not say it.
struct FAILURE {
    int err = 0;
    std::string strWho;
    std::string strWhy;  // empty: strerror(err)

    std::string text() const;  // "WHO: WHY"
};

// Failures that are the layer's own decisions, as errno values that the
// services turn into the platform's codes.
constexpr int errNoDos = ENOSYS;          // no DOS session can run here
constexpr int errSharedTerminal = EBUSY;  // a shell would share the caller's terminal
constexpr int errNoSession = ECHILD;      // the window ran no session
constexpr int errSetUp = EPROTO;          // the session's set-up failed, not its program
constexpr int errPlaceDown = EHOSTDOWN;   // the place went away: the start goes to the next one

enum class PLACEKIND {
    DETACHED,  // a process in a new POSIX session of its own
    WINDOW,    // a new terminal window on the X desktop
    TMUX,      // a new window of the caller's tmux session
    DOS,       // the host's DOS emulator, run by the session wrapper
};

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

// The session's window as the start request asks for it.
struct WINDOWWISHES {
    std::string strTitle;
    bool fFullScreen = false;
    bool fMaximize = false;
    bool fMinimize = false;
    bool fInvisible = false;
    bool fBackground = false;
    bool fPosition = false;
    long x = 0, y = 0, cx = 0, cy = 0;  // the whole window, from the lower left corner of the screen
    std::string strIconFile;           // empty: the usual icon
};

// What the host offers to a start. The lookups run only when the plan
// needs their answer.
struct OFFERS {
    std::function<int(const std::string &strName, std::string *pstrPath)> fnFind;  // as execvp finds a program
    std::function<bool()> fnDisplay;           // an X display is to be used, and answers
    std::function<bool()> fnTmux;              // vorbik runs in a tmux pane whose server answers
    std::string strTerminalName;               // the terminal for session windows; empty: the host's
    std::function<std::string(const std::string &strPath)> fnResolve;  // the file a path names, links followed
    std::function<std::string()> fnWrapper;    // the session wrapper's path; empty: none
    bool fStdinTerminal = false;               // the caller's standard input is a terminal
    std::string strDosEmulatorName;            // the DOS emulator; empty: dosbox
    std::function<std::string()> fnCurrentFolder;  // vorbik's current folder; empty: cannot be told
    // The names in a folder, relative to the current one ("" is that one
    // itself); false when it cannot be read.
    std::function<bool(const std::string &strFolder, std::vector<std::string> *pnames)> fnListFolder;
};

struct STARTPLAN {
    PLACEKIND place = PLACEKIND::DETACHED;
    std::string strProgram;          // the program as failures name it
    // What runs: in the place itself, or inside the window by the wrapper.
    std::string strPath;             // the file to execute
    std::vector<std::string> args;   // its argument vector
    bool fEnvironment = false;       // env is its whole environment; else vorbik's
    std::vector<std::string> env;
    bool fStdinNull = false;
    // A window's terminal, started with the wrapper after its arguments
    // (in tmux: the tmux program).
    std::string strTerminal;
    std::vector<std::string> argsTerminal;
    std::string strWrapper;
    WINDOWWISHES wishes;
    bool fStatusFromWrapper = false;  // the status comes back from the wrapper
    std::vector<std::string> notices; // lines for standard error, before the start
};

// Plans the start of sd. False, with the failure, when it cannot start;
// the plan's notices are said either way.
bool MakeStartPlan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure);

// Plans the start of a DOS session (types 4 and 7) in the DOS emulator.
bool MakeDosPlan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure);

// The non-empty entries of a settings block, in order.
std::vector<std::string> EntriesOf(const BYTE *pbBlock);

// Finds a program as execvp(3) does: a name with a slash is its path; any
// other is looked for in each folder of pszPath (null: /bin:/usr/bin).
// Gives 0 and the path, or the error that execvp would give.
int FindProgram(const std::string &strName, const char *pszPath, std::string *pstrPath);

#endif
