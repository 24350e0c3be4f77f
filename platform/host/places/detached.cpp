// Detached on the host: the program itself, in a new session of its own.
#include "place.h"

#include "spawn.h"

namespace {

int start(const STARTPLAN &plan, STARTED *pstarted)
{
    return SpawnSession(plan.strPath, plan.args, plan.fEnvironment ? &plan.env : nullptr, plan.fStdinNull,
                        &pstarted->pid);
}

}  // namespace

extern const PLACE placeDetached = {PLACEKIND::DETACHED, start, nullptr, nullptr};
