// The host's DOS emulator: the session wrapper starts in a new session of
// its own, runs the emulator there and lives as long as it does, and ends
// with the DOS program's exit code, which vorbik reaps as that of any child.
#include "place.h"

#include "dosplan.h"
#include "spawn.h"

#include <cstring>

namespace {

VERDICT plan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    if (sd.SessionType != SSF_TYPE_VDM && sd.SessionType != SSF_TYPE_WINDOWEDVDM)
        return VERDICT::ELSEWHERE;
    return MakeDosPlan(sd, offers, pplan, pfailure) ? VERDICT::HERE : VERDICT::FAILED;
}

bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    int err = SpawnSession(plan.strPath, plan.args, nullptr, plan.fStdinNull, &pstarted->pid);
    if (err != 0)
        *pfailure = FAILURE(FAULT::SET_UP, plan.strPath, strerror(err));
    return err == 0;
}

}  // namespace

extern const PLACE placeDos = {"dos", nullptr, plan, start, nullptr, nullptr};
