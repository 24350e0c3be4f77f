// The host's DOS emulator: the session wrapper starts in a new session of
// its own, runs the emulator there and lives as long as it does, and ends
// with the DOS program's exit code, which vorbik reaps as that of any child.
#include "place.h"

#include "spawn.h"

namespace {

bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    int err = SpawnSession(plan.strPath, plan.args, nullptr, plan.fStdinNull, &pstarted->pid);
    if (err != 0)
        *pfailure = FAILURE{errSetUp, plan.strPath, ""};
    return err == 0;
}

}  // namespace

extern const PLACE placeDos = {PLACEKIND::DOS, start, nullptr, nullptr};
