// The registry of the children that this process started: their records,
// their reaping and their status, from the process itself or from its
// session's wrapper; it tells the handlers which session is the related one.
#include "children.h"

#include "../services/host.h"
#include "channel.h"
#include "handlers.h"
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<STARTEDCHILD> children;
sigset_t sigsBeforeHold;

// The signals that act on the related child's session.
sigset_t sessionSignals()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    AddSignals(&sigs, aiCaughtSignals);
    return sigs;
}

STARTEDCHILD *childOf(pid_t pid)
{
    for (STARTEDCHILD &child : children)
        if (child.pid == pid)
            return &child;
    return nullptr;
}

// The session of a wrapper has ended when it has sent its status or has
// gone without one: the window went away under it, as a kill does.
void readWrapper(STARTEDCHILD &child)
{
    SESSIONSTATUS status = {};
    CHANNELSTATE state = ChannelPollStatus(child.fdStatus, &status);
    if (state == CHANNEL_RUNNING)
        return;
    child.fEnded = true;
    child.fKnown = true;
    child.fSignal = state == CHANNEL_GONE || status.fSignal;
    child.value = state == CHANNEL_GONE ? SIGKILL : status.value;
    close(child.fdStatus);
    child.fdStatus = -1;
}

}  // namespace

const std::vector<STARTEDCHILD> &StartedChildren()
{
    return children;
}

void HoldEndingSignals()
{
    sigset_t sigs = sessionSignals();
    sigprocmask(SIG_BLOCK, &sigs, &sigsBeforeHold);
}

void ReleaseEndingSignals()
{
    sigprocmask(SIG_SETMASK, &sigsBeforeHold, nullptr);
}

void AddStartedChild(pid_t pid, bool fRelated, bool fOwnChild)
{
    STARTEDCHILD child;
    child.pid = pid;
    child.fOwnChild = fOwnChild;
    children.push_back(child);
    if (fRelated)
        RelateSession(pid);
}

void StatusFromWrapper(pid_t pid, int fdStatus, pid_t pidWrapper)
{
    STARTEDCHILD *pchild = childOf(pid);
    if (pchild == nullptr)
        return;
    pchild->fdStatus = fdStatus;
    pchild->pidWrapper = pidWrapper;
    // Only a wrapper in a session of its own needs a sweep of its own.
    if (pid == RelatedSession() && pidWrapper > 0 && pidWrapper != pid && getsid(pidWrapper) == pidWrapper)
        RelateWrapperSession(pidWrapper);
}

void ReapStartedChildren()
{
    // The handlers of the session's signals must never see a reaped child
    // as their own: its id may already be another's.
    sigset_t sigs = sessionSignals(), sigsOld;
    sigprocmask(SIG_BLOCK, &sigs, &sigsOld);
    for (STARTEDCHILD &child : children) {
        if (!child.fReaped && child.fOwnChild) {
            int status = 0;
            pid_t pid = waitpid(child.pid, &status, WNOHANG);
            if (pid == child.pid || (pid < 0 && errno == ECHILD)) {
                child.fReaped = true;
                ForgetRelatedSession(child.pid);
            }
            // Its own status is the session's, unless a wrapper brings it.
            if (pid == child.pid && child.fdStatus < 0 && !child.fEnded) {
                child.fKnown = WIFEXITED(status) || WIFSIGNALED(status);
                child.fSignal = WIFSIGNALED(status);
                child.value = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
            }
            if (child.fReaped && child.fdStatus < 0)
                child.fEnded = true;  // reaped elsewhere: gone, its end unknown
        }
        if (child.fdStatus >= 0 && !child.fEnded)
            readWrapper(child);
        // Once the wrapper has said how the session ended, its id is no
        // longer the session's.
        if (child.fEnded)
            ForgetRelatedWrapperSession(child.pidWrapper);
        // Another's child is reaped by its parent; once its wrapper has
        // ended it, its id is no longer the session's.
        if (!child.fOwnChild && child.fEnded && !child.fReaped) {
            child.fReaped = true;
            ForgetRelatedSession(child.pid);
        }
        // An ended session's view stays reserved, and a terminal that
        // lingers after its session never stands for it.
        if (child.fEnded)
            HostViews().end(child.pid);
    }
    sigprocmask(SIG_SETMASK, &sigsOld, nullptr);
}
