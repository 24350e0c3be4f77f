// The handlers of the signals that end and stop vorbik while a related
// child's session runs, and the ids of that session that they act on. The
// handlers and what they call are async-signal-safe (the sweep is, as a
// whole); the rest runs with their signals held.
#include "handlers.h"

#include "signals.h"
#include "sweep.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The host id of the related child while it has not been reaped; read by
// the signal handlers. Unreaped, its id is its session's, and no newcomer
// can take it.
volatile sig_atomic_t pidRelated = 0;

// The session of the related child's wrapper, where the wrapper runs
// outside the child's own (a terminal's server started it), while its
// channel has not said that it ended.
volatile sig_atomic_t pidRelatedWrapper = 0;

// The line that says that a process of the related child's session is
// left running, made when the child is recorded so that a handler only
// writes it.
char szLeftRunning[128];
size_t cchLeftRunning = 0;

void endSession(long sid)
{
    if (EndSession(sid) && write(STDERR_FILENO, szLeftRunning, cchLeftRunning) < 0)
        return;  // nowhere else to say it
}

// Ends the related child's session, then vorbik itself by the same signal,
// so that its caller sees what that signal does.
void endWithRelatedChild(int iSignal)
{
    if (pidRelatedWrapper > 0)
        endSession(pidRelatedWrapper);
    if (pidRelated > 0)
        endSession(pidRelated);
    // A quit ends vorbik without a core file: nothing of vorbik's is worth
    // one, and it would be left in the caller's folder.
    if (iSignal == SIGQUIT) {
        struct rlimit rl = {0, 0};
        (void)setrlimit(RLIMIT_CORE, &rl);
    }
    signal(iSignal, SIG_DFL);
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, iSignal);
    sigprocmask(SIG_UNBLOCK, &sigs, nullptr);
    raise(iSignal);
    _exit(128 + iSignal);  // not reached: the default action ends the process
}

// Stops the related child's session (by SIGSTOP: its processes have no
// terminal, and the kernel drops a job's stop in their groups), then vorbik
// by the same signal, as its caller's shell expects of a job; once vorbik
// is continued (fg, bg), continues the session. Where vorbik's own group is
// one that nothing could continue, the kernel drops vorbik's stop too, and
// the session goes on at once.
void stopWithRelatedChild(int iSignal)
{
    const int errnoWas = errno;
    if (pidRelatedWrapper > 0)
        (void)SignalSession(pidRelatedWrapper, SIGSTOP, false);
    if (pidRelated > 0)
        (void)SignalSession(pidRelated, SIGSTOP, false);
    struct sigaction saDefault = {}, saWas = {};
    saDefault.sa_handler = SIG_DFL;
    (void)sigaction(iSignal, &saDefault, &saWas);
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, iSignal);
    (void)raise(iSignal);                            // held while this handler runs
    (void)sigprocmask(SIG_UNBLOCK, &sigs, nullptr);  // here vorbik stops, until continued
    (void)sigprocmask(SIG_BLOCK, &sigs, nullptr);
    (void)sigaction(iSignal, &saWas, nullptr);
    if (pidRelated > 0)
        (void)SignalSession(pidRelated, SIGCONT, false);
    if (pidRelatedWrapper > 0)
        (void)SignalSession(pidRelatedWrapper, SIGCONT, false);
    errno = errnoWas;
}

// Gives the related child's session the signals that vorbik's caller did
// not tell it to ignore: an ignored one stays ignored.
void bindToSignals()
{
    sigset_t sigsSession;
    sigemptyset(&sigsSession);
    AddSignals(&sigsSession, aiCaughtSignals);
    auto bind = [&sigsSession](int iSignal, void (*pfnHandler)(int), int fFlags) {
        struct sigaction sa = {};
        if (sigaction(iSignal, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN)
            return;
        sa = {};
        sa.sa_handler = pfnHandler;
        sa.sa_mask = sigsSession;
        sa.sa_flags = fFlags;
        (void)sigaction(iSignal, &sa, nullptr);
    };
    for (int iSignal : aiEndingSignals)
        bind(iSignal, endWithRelatedChild, 0);
    // A stop returns to what vorbik was doing; calls it interrupted go on.
    for (int iSignal : aiStopSignals)
        bind(iSignal, stopWithRelatedChild, SA_RESTART);
}

}  // namespace

void RelateSession(pid_t pid)
{
    // Standard error is a text stream: its lines end in CR LF.
    int cch = snprintf(szLeftRunning, sizeof szLeftRunning,
                       "vorbik: session %ld: a process that vorbik may not signal is left running\r\n",
                       static_cast<long>(pid));
    cchLeftRunning = cch > 0 ? std::min(static_cast<size_t>(cch), sizeof szLeftRunning - 1) : 0;
    pidRelated = pid;
    bindToSignals();
}

void RelateWrapperSession(pid_t pidWrapper)
{
    pidRelatedWrapper = pidWrapper;
}

pid_t RelatedSession()
{
    return pidRelated;
}

void ForgetRelatedSession(pid_t pid)
{
    if (pid > 0 && pidRelated == pid)
        pidRelated = 0;
}

void ForgetRelatedWrapperSession(pid_t pidWrapper)
{
    if (pidWrapper > 0 && pidRelatedWrapper == pidWrapper)
        pidRelatedWrapper = 0;
}
