// The children that this process started: their views, their reaping and
// their status, and the related child that ends with vorbik when a signal
// ends vorbik while it waits.
#include "host.h"

#include "channel.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The signals that end vorbik and, while it waits, its related child.
const int aiEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How long a related child has to end after its termination request.
constexpr long msGrace = 2000;

// The host id of the related child while it has not been reaped; read by
// the signal handler.
volatile sig_atomic_t pidRelated = 0;

std::vector<STARTEDCHILD> children;
sigset_t sigsBeforeHold;

void sleepMs(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
        ;
}

// Ends the related child's session, then vorbik itself by the same signal,
// so that its caller sees what that signal does. Only async-signal-safe
// calls.
void endWithRelatedChild(int iSignal)
{
    pid_t pid = pidRelated;
    if (pid > 0) {
        (void)kill(-pid, SIGTERM);
        (void)kill(-pid, SIGCONT);
        bool fEnded = false;
        for (long ms = 0; ms < msGrace && !fEnded; ms += 10) {
            fEnded = waitpid(pid, nullptr, WNOHANG) != 0;
            if (!fEnded)
                sleepMs(10);
        }
        if (!fEnded) {
            (void)kill(-pid, SIGKILL);
            (void)waitpid(pid, nullptr, 0);
        }
    }
    signal(iSignal, SIG_DFL);
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, iSignal);
    sigprocmask(SIG_UNBLOCK, &sigs, nullptr);
    raise(iSignal);
    _exit(128 + iSignal);  // not reached: the default action ends the process
}

sigset_t endingSignals()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int iSignal : aiEndingSignals)
        sigaddset(&sigs, iSignal);
    return sigs;
}

// Ends the child with vorbik, for each ending signal that vorbik's caller
// did not tell it to ignore.
void bindToSignals()
{
    for (int iSignal : aiEndingSignals) {
        struct sigaction sa = {};
        if (sigaction(iSignal, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN)
            continue;
        sa = {};
        sa.sa_handler = endWithRelatedChild;
        sa.sa_mask = endingSignals();
        (void)sigaction(iSignal, &sa, nullptr);
    }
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

PIDVIEWS &HostViews()
{
    static PIDVIEWS views;
    return views;
}

const std::vector<STARTEDCHILD> &StartedChildren()
{
    return children;
}

void HoldEndingSignals()
{
    sigset_t sigs = endingSignals();
    sigprocmask(SIG_BLOCK, &sigs, &sigsBeforeHold);
}

void ReleaseEndingSignals()
{
    sigprocmask(SIG_SETMASK, &sigsBeforeHold, nullptr);
}

void AddStartedChild(pid_t pid, bool fRelated)
{
    STARTEDCHILD child;
    child.pid = pid;
    children.push_back(child);
    if (fRelated) {
        pidRelated = pid;
        bindToSignals();
    }
}

void StatusFromWrapper(pid_t pid, int fdStatus)
{
    if (STARTEDCHILD *pchild = childOf(pid))
        pchild->fdStatus = fdStatus;
}

void ReapStartedChildren()
{
    // The handler of the ending signals must never see a reaped child as
    // its own: its id may already be another's.
    sigset_t sigs = endingSignals(), sigsOld;
    sigprocmask(SIG_BLOCK, &sigs, &sigsOld);
    for (STARTEDCHILD &child : children) {
        if (!child.fReaped) {
            int status = 0;
            pid_t pid = waitpid(child.pid, &status, WNOHANG);
            if (pid == child.pid || (pid < 0 && errno == ECHILD)) {
                child.fReaped = true;
                if (pidRelated == child.pid)
                    pidRelated = 0;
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
        // An ended session's view stays reserved, and a terminal that
        // lingers after its session never stands for it.
        if (child.fEnded)
            HostViews().end(child.pid);
    }
    sigprocmask(SIG_SETMASK, &sigsOld, nullptr);
}
