// The start plan: from a start request and what the host offers to where
// the session runs, what runs there, and how its status comes back. Each
// place plans its own starts; the core tries the places in their order and
// takes the first that takes the start. Making a plan looks things up
// (files, whether a place is up) and does no other I/O, so every start can
// be planned in a test without spawning.
#ifndef VORBIK_PLATFORM_HOST_PLAN_H
#define VORBIK_PLATFORM_HOST_PLAN_H

#include "os2.h"

#include <functional>
#include <string>
#include <vector>

// What went wrong, where it is the layer's own decision rather than a
// failed call of the system's.
enum class FAULT {
    SYSTEM,           // a call failed: err says why
    NO_PLACE,         // no place on this host runs this kind of session
    SHARED_TERMINAL,  // a shell left reading commands would share the caller's terminal
    NO_SESSION,       // the place ran no session
    SET_UP,           // the session's set-up failed, not its program
    PLACE_DOWN,       // the place went away during the start: the start goes to the next one
};

// Why something failed: the fault, the system's error where there is one,
// whom it concerns, and a reason of the layer's own when the system's text
// would not say it.
struct FAILURE {
    FAULT fault = FAULT::SYSTEM;
    int err = 0;
    std::string strWho;
    std::string strWhy;  // empty: strerror(err)

    FAILURE() = default;
    FAILURE(int errIn, std::string strWhoIn, std::string strWhyIn = "");
    FAILURE(FAULT faultIn, std::string strWhoIn, std::string strWhyIn);

    std::string text() const;  // "WHO: WHY"
};

// A line for standard error, as vorbik says its notices: "vorbik: LINE".
std::string NoticeOf(const std::string &strLine);

// Writes a notice on standard error, in one line.
void SayNotice(const std::string &strLine);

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

// What the host offers to a start. The lookups run only when a plan needs
// their answer.
struct OFFERS {
    std::function<int(const std::string &strName, std::string *pstrPath)> fnFind;  // as execvp finds a program
    std::function<std::string(const std::string &strPath)> fnResolve;  // the file a path names, links followed
    // Whether the place of that name is up where vorbik runs (its server
    // answers, say); asked only of the places that a start could go to.
    std::function<bool(const std::string &strPlace)> fnUp;
    // A setting of vorbik's own environment (VORBIK_...); empty when unset.
    std::function<std::string(const std::string &strName)> fnSetting;
    std::function<std::string()> fnWrapper;        // the session wrapper's path; empty: none
    bool fStdinTerminal = false;                   // the caller's standard input is a terminal
    std::function<std::string()> fnCurrentFolder;  // vorbik's current folder; empty: cannot be told
    // The names in a folder, relative to the current one ("" is that one
    // itself); false when it cannot be read.
    std::function<bool(const std::string &strFolder, std::vector<std::string> *pnames)> fnListFolder;
    // The lines that a program (args[0], its path) writes on its standard
    // output, for a second at most; none when it fails.
    std::function<std::vector<std::string>(const std::vector<std::string> &args)> fnLinesOf;

    bool up(const std::string &strPlace) const { return fnUp && fnUp(strPlace); }
    std::string setting(const std::string &strName) const { return fnSetting ? fnSetting(strName) : ""; }
    std::string wrapper() const { return fnWrapper ? fnWrapper() : ""; }
    std::vector<std::string> linesOf(const std::vector<std::string> &args) const
    {
        return fnLinesOf ? fnLinesOf(args) : std::vector<std::string>();
    }
};

struct PLACE;

struct STARTPLAN {
    const PLACE *pplace = nullptr;   // where the session runs
    std::string strProgram;          // the program as failures name it
    // What runs: in the place itself, or inside the place's window by the
    // wrapper.
    std::string strPath;             // the file to execute
    std::vector<std::string> args;   // its argument vector
    bool fEnvironment = false;       // env is its whole environment; else vorbik's
    std::vector<std::string> env;
    bool fStdinNull = false;
    // The program that opens the session's window and runs the wrapper in
    // it, and its arguments up to the wrapper.
    std::string strTerminal;
    std::vector<std::string> argsTerminal;
    std::string strWrapper;
    WINDOWWISHES wishes;
    bool fStatusFromWrapper = false;  // the status comes back from the wrapper
    std::vector<std::string> notices; // lines for standard error, before the start
};

// What a place's planner made of a start.
enum class VERDICT {
    ELSEWHERE,  // the place does not take it: the next one is asked
    HERE,       // the place takes it, with the plan
    FAILED,     // the place takes it, and it cannot start: the failure says why
};

// Plans the start of sd: asks each place of the host's table in turn.
// False, with the failure, when it cannot start; the plan's notices are
// said either way.
bool MakeStartPlan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure);

// What the places' planners share.

// The inputs of sd; "" when it has none.
const char *InputsOf(const STARTDATA &sd);

// The inputs begin with "/X " for that switch letter, in either case.
bool BeginsWithSwitch(const char *pszInputs, char chSwitch);

// sh is left reading commands from its standard input: no program and no
// arguments, or a line to keep the shell after.
bool LeavesShellReading(const STARTDATA &sd);

// The non-empty entries of a settings block, in order.
std::vector<std::string> EntriesOf(const BYTE *pbBlock);

// The session's window as sd asks for it.
WINDOWWISHES WishesOf(const STARTDATA &sd);

// Plans what runs for a session of the host's own kind: the program, found
// on PATH (or the command processor with its line), its arguments, its
// environment and its standard input. False with the failure when the
// program cannot be found or run.
bool PlanProgram(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure);

// As PlanProgram, for a session that the wrapper runs in a window of its
// own: the window's wishes, standard input that is the window's (nothing
// of vorbik's), and the status from the wrapper for a related start.
bool PlanWindowSession(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure);

// Finds a program as execvp(3) does: a name with a slash is its path; any
// other is looked for in each folder of pszPath (null: /bin:/usr/bin).
// Gives 0 and the path, or the error that execvp would give.
int FindProgram(const std::string &strName, const char *pszPath, std::string *pstrPath);

#endif
