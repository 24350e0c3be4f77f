// The session manager's services on a POSIX host: a start is planned, then
// its place starts it and the child is recorded; the end of a child is
// told from what the children module knows of it.
#include "host.h"

#include "places/place.h"
#include "plan/plan.h"
#include "runtime.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

std::string strStartFailure;  // why the last start failed, if one did

// The platform's code for a failed start.
APIRET codeOf(const FAILURE &failure)
{
    switch (failure.fault) {
    case FAULT::NO_PLACE:
        return ERROR_DOS_NOT_SUPPORTED;
    case FAULT::SHARED_TERMINAL: case FAULT::NO_SESSION: case FAULT::SET_UP: case FAULT::PLACE_DOWN:
        return ERROR_SMG_START_FAILED;
    case FAULT::SYSTEM:
        break;
    }
    switch (failure.err) {
    case ENOENT:
    case ENAMETOOLONG:  // a name that no file can have is not found, as the shell says
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case E2BIG: case ENOMEM: case EAGAIN: case EMFILE: case ENFILE:
        return ERROR_SMG_START_FAILED;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

APIRET fail(const FAILURE &failure)
{
    strStartFailure = failure.text();
    return codeOf(failure);
}

}  // namespace

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    if (psd == nullptr || pidSession == nullptr || ppid == nullptr)
        return ERROR_INVALID_PARAMETER;
    // A caller that ignores SIGCHLD would have the kernel reap the child,
    // and its end would be lost.
    signal(SIGCHLD, SIG_DFL);

    STARTPLAN plan;
    FAILURE failure;
    STARTED started;
    const bool fRelated = psd->Related == SSF_RELATED_CHILD;
    const PLACE *pplace = nullptr;
    for (;;) {
        bool fPlanned = MakeStartPlan(*psd, HostOffers(), &plan, &failure);
        for (const std::string &strNotice : plan.notices)
            fprintf(stderr, "%s\n", strNotice.c_str());
        if (!fPlanned)
            return fail(failure);

        // No ending signal may come between the start and the record of the
        // child, or the child would outlive a related start.
        pplace = plan.pplace;
        started = STARTED();
        HoldEndingSignals();
        bool fStarted = pplace->pfnStart(plan, &started, &failure);
        if (fStarted)
            AddStartedChild(started.pid, fRelated, started.fOwnChild);
        ReleaseEndingSignals();
        if (fStarted)
            break;
        // A place that went away during the start leaves it to the next
        // one: the plan is made again without it.
        if (failure.fault != FAULT::PLACE_DOWN)
            return fail(failure);
    }
    const PLACE &place = *pplace;
    if (place.pfnApply != nullptr) {
        bool fApplied = place.pfnApply(plan, &started, &failure);
        if (started.fdChannel >= 0)
            StatusFromWrapper(started.pid, started.fdChannel, started.pidWrapper);
        if (!fApplied) {
            ReapStartedChildren();
            return fail(failure);
        }
    }

    *pidSession = static_cast<ULONG>(started.pid);  // the new session's id is its leader's
    *ppid = HostViews().hold(started.pid);
    // A signal may end the wait, and vorbik with it, past every buffer:
    // what standard output holds goes out before the wait begins.
    if (fRelated)
        CrtFlushTextStreams();
    return NO_ERROR;
}

APIRET DosQueryStartFailure(PCHAR pchBuf, ULONG cbBuf)
{
    if (strStartFailure.empty() || pchBuf == nullptr || cbBuf == 0)
        return ERROR_INVALID_PARAMETER;
    snprintf(pchBuf, cbBuf, "%s", strStartFailure.c_str());
    return NO_ERROR;
}

APIRET DosSetSession(ULONG, PSTATUSDATA)
{
    return ERROR_SMG_INVALID_SESSION_ID;  // no session can be selected or bound here
}

APIRET DosQueryChildEnd(PID pid, PRESULTCODES pres)
{
    if (pres == nullptr)
        return ERROR_INVALID_PARAMETER;
    ReapStartedChildren();
    for (const STARTEDCHILD &child : StartedChildren()) {
        if (ViewOfPid(child.pid) != pid)
            continue;
        if (!child.fEnded)
            return ERROR_CHILD_NOT_ENDED;
        if (!child.fKnown)
            return ERROR_PID_UNKNOWN;
        *pres = RESULTCODES{child.fSignal ? ULONG{TC_KILLPROCESS} : ULONG{TC_EXIT}, static_cast<ULONG>(child.value)};
        return NO_ERROR;
    }
    return ERROR_PID_UNKNOWN;
}
