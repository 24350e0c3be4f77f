// Detached on the host: the program itself, in a new session of its own.
#include "place.h"

#include "spawn.h"

#include <cstring>

namespace {

bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    bool fDevNull = false;
    int err = SpawnSession(plan.strPath, plan.args, plan.fEnvironment ? &plan.env : nullptr, plan.fStdinNull,
                           &pstarted->pid, &fDevNull);
    if (err != 0)
        // What failed is named: the program, or what its standard input was to be.
        *pfailure = fDevNull ? FAILURE{errSetUp, "/dev/null", strerror(err)} : FAILURE{err, plan.strProgram, ""};
    return err == 0;
}

}  // namespace

extern const PLACE placeDetached = {PLACEKIND::DETACHED, start, nullptr, nullptr};
