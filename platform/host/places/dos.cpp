// The host's DOS emulator: the session wrapper starts in a new session of
// its own, takes the DOS session over the channel, runs the emulator and
// lives as long as it does, and ends with the DOS program's exit code,
// which vorbik reaps as that of any child.
#include "place.h"

#include "channel.h"
#include "dosplan.h"
#include "spawn.h"

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

VERDICT plan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    if (sd.SessionType != SSF_TYPE_VDM && sd.SessionType != SSF_TYPE_WINDOWEDVDM)
        return VERDICT::ELSEWHERE;
    return MakeDosPlan(sd, offers, pplan, pfailure) ? VERDICT::HERE : VERDICT::FAILED;
}

// The wrapper starts with only the channel's name on its command line:
// the session, its settings among it, comes over the channel, where no
// other user reads it.
bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    std::string strChannel;
    int fd = ChannelListen(&strChannel);
    if (fd < 0) {
        *pfailure = FAILURE(-fd, plan.strPath);
        return false;
    }
    int err = SpawnSession(plan.strPath, {plan.strPath, strChannel}, nullptr, plan.fStdinNull, &pstarted->pid);
    if (err != 0) {
        close(fd);
        *pfailure = FAILURE(FAULT::SET_UP, plan.strPath, strerror(err));
        return false;
    }
    pstarted->fdChannel = fd;
    return true;
}

// Hands the DOS session to the wrapper. Its drive C: is the folder where
// it was started, vorbik's own, whatever that folder's name: no working
// directory goes with it. vorbik reaps the wrapper, whose exit status is
// the DOS program's.
bool apply(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    SESSIONREQUEST req;
    if (!DosRequestOf(std::vector<std::string>(plan.args.begin() + 2, plan.args.end()), &req)) {
        *pfailure = FAILURE(FAULT::SET_UP, plan.strPath, "the DOS session cannot be handed over");
        close(pstarted->fdChannel);
        pstarted->fdChannel = -1;
        return false;
    }
    const pid_t pid = pstarted->pid;
    HANDOVER ho;
    ho.pszWho = plan.strPath.c_str();
    ho.pszEnded = "the DOS session's wrapper ended before it took the session";
    ho.pszNothing = "the DOS session's wrapper took no session";
    ho.fnEnded = [pid] {
        siginfo_t info = {};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    };
    ho.fnGiveUp = [pid] { (void)kill(pid, SIGKILL); };
    return HandOverSession(plan, pstarted, req, ho, pfailure);
}

}  // namespace

extern const PLACE placeDos = {"dos", nullptr, plan, start, apply, nullptr};
