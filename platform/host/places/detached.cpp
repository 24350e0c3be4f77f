// Detached on the host: the program itself, in a new session of its own.
// It takes every start that no other place took.
#include "place.h"

#include "process/spawn.h"

#include <cstring>

namespace {

VERDICT plan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    // A shell left reading commands would read the caller's keystrokes.
    if (LeavesShellReading(sd) && sd.FgBg == SSF_FGBG_FORE && offers.fStdinTerminal) {
        *pfailure = FAILURE(FAULT::SHARED_TERMINAL, pplan->strProgram,
                            "a shell left reading commands cannot share this terminal; give it a command, or input "
                            "that is not a terminal");
        return VERDICT::FAILED;
    }
    return PlanProgram(sd, offers, pplan, pfailure) ? VERDICT::HERE : VERDICT::FAILED;
}

bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    bool fDevNull = false;
    int err = SpawnSession(plan.strPath, plan.args, plan.fEnvironment ? &plan.env : nullptr, plan.fStdinNull,
                           &pstarted->pid, &fDevNull);
    if (err != 0)
        // What failed is named: the program, or what its standard input was to be.
        *pfailure = fDevNull ? FAILURE(FAULT::SET_UP, "/dev/null", strerror(err)) : FAILURE(err, plan.strProgram);
    return err == 0;
}

}  // namespace

extern const PLACE placeDetached = {"detached", nullptr, plan, start, nullptr, nullptr};
