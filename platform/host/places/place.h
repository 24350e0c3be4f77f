// The places where sessions run, behind one interface: how a place plans a
// start, starts it, hands it over and gives its window what it wishes, and
// the windows where the place has them. The host core knows the places
// only through their table, and each place knows the core only through
// this header and the core's own.
#ifndef VORBIK_PLATFORM_HOST_PLACE_H
#define VORBIK_PLATFORM_HOST_PLACE_H

#include "../plan/plan.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct SESSIONREQUEST;

// A session as its place started it.
struct STARTED {
    pid_t pid = -1;      // the process that lives as long as the session
    int fdChannel = -1;  // the wrapper's channel: listening while the session starts, then
                         // the connection its status comes back on; -1: none
    bool fOwnChild = true;  // pid is vorbik's child; else another's (a multiplexer server's),
                            // which lives as long as the wrapper's channel
    pid_t pidWrapper = -1;  // the wrapper whose status is awaited, where a terminal's server
                            // runs it outside pid's session; -1: none
    int fdFolder = -1;      // the session's folder, open for the wrapper until the hand-over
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
    const char *pszName;  // as OFFERS::fnUp and the tests name it
    // Whether the place is up where vorbik runs; null: always.
    bool (*pfnUp)();
    // Whether the place takes the start, and its plan: a pure function of
    // the request and of what the host offers.
    VERDICT (*pfnPlan)(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure);
    // Starts the session's process; false with the failure when it did not start.
    bool (*pfnStart)(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure);
    // Once the process is recorded as the session's: hands the session to
    // what runs in its window and gives the window what it wishes. Null:
    // nothing to do. False with the failure when the session did not come.
    bool (*pfnApply)(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure);
    const WINDOWS *pwindows;  // null: no windows
};

// The host's places, in the order in which a start asks them.
const std::vector<const PLACE *> &Places();

// What the host offers to a start, from the places that can take it.
OFFERS HostOffers();

// The windows among which vorbik itself runs; null: none.
const WINDOWS *CallerWindows();

// The terminal multiplexer whose window vorbik runs in: "tmux" (TMUX is
// set), "screen" (STY is set) or "" (neither). Where both are set, one
// runs inside a window of the other: the one whose server is the nearer
// of vorbik's ancestors is the caller's; tmux when neither server is one.
std::string InnerMultiplexer();

// The hand-over to the session wrapper, for the places whose window runs
// it: the texts of its failures, and the checks that the place makes.
struct HANDOVER {
    const char *pszWho;      // what failures name: the terminal, the multiplexer
    const char *pszEnded;    // why it failed when the window ended before the wrapper came
    const char *pszNothing;  // why it failed when no wrapper came in time
    std::function<bool()> fnEnded;   // what should run the wrapper has ended without it
    std::function<void()> fnGiveUp;  // ends what was started, when no wrapper came
    int fdConnection = -1;   // the wrapper's connection, where the place took it already; else
                             // the wrapper is awaited on the listener
};

// The session that the wrapper is to run, as the plan gives it: the
// program, its arguments, its environment and vorbik's current folder.
SESSIONREQUEST RequestOf(const STARTPLAN &plan);

// Waits for the wrapper to connect to the channel that pstarted listens
// on (or takes ho.fdConnection), closes the listener and sends req, with
// pstarted's folder, which it then closes. With plan.fStatusFromWrapper the
// connection stays in pstarted for the status, with the wrapper's pid;
// *ppidWrapper, when given, gets that pid either way (0: not known). False
// with the failure when no session was handed over.
bool HandOverSession(const STARTPLAN &plan, STARTED *pstarted, const SESSIONREQUEST &req, const HANDOVER &ho,
                     FAILURE *pfailure, long *ppidWrapper = nullptr);

// Opens the session's folder (OpenSessionFolder) and listens on a new
// channel for the wrapper, whose name goes to *pstrChannel. False with the
// failure (whoever pszWho is), and nothing left open.
bool PrepareHandOver(const char *pszWho, int *pfdFolder, int *pfdListen, std::string *pstrChannel,
                     FAILURE *pfailure);

// The planner of a place whose window a multiplexer opens (pszProgram, on
// PATH) with the wrapper inside: a text session where vorbik runs in one
// of its windows (offers.up(pszPlace)). Without the program or the wrapper
// the start goes to the next place, with a notice that says why.
VERDICT PlanMultiplexerWindow(const STARTDATA &sd, const OFFERS &offers, const char *pszPlace,
                              const char *pszProgram, STARTPLAN *pplan, FAILURE *pfailure);

// vorbik's current folder; empty when it cannot be told.
std::string CurrentFolder();

// The session's folder, vorbik's current one, open for the wrapper
// (close-on-exec), whatever its name: one that was removed, or that is
// deeper than a path can name, too. -1 with the failure when it cannot be
// opened or entered.
int OpenSessionFolder(FAILURE *pfailure);

#endif
